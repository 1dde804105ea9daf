/*
 * Turns an errno value into a Cocoa file error with the POSIX error beneath it, and flattens such
 * a chain into one line for the failure report.
 */
#include "platform/platformerror.h"

#include <cerrno>
#include <cstring>

// The UTF-8 copy is kept as a member because what() returns a pointer into it; it is built from
// m_description, as the parameter has been moved from by then.
PlatformError::PlatformError(QString domain, qint64 code, QString description,
                             std::shared_ptr<const PlatformError> underlying)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_description(std::move(description))
    , m_underlying(std::move(underlying))
    , m_what(m_description.toUtf8())
{
}

PlatformError PlatformError::posix(int errnum, const QString &what)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errnum));
    return PlatformError(QString(posixDomain), errnum,
                         what.isEmpty() ? reason : what + QLatin1String(": ") + reason);
}

PlatformError PlatformError::fromErrno(int errnum, const QString &what, Access access)
{
    const bool write = access == Access::Write;
    qint64 code;
    switch (errnum) {
    case EACCES:
    case EPERM:
        code = write ? FileErrorCode::writeNoPermission : FileErrorCode::readNoPermission;
        break;
    // A full disk or quota gives the same code for either access kind, unlike ENOENT, which
    // becomes 4 for writing and 260 for reading.
    case ENOSPC:
    case EDQUOT:
        code = FileErrorCode::writeOutOfSpace;
        break;
    case ENOENT:
        code = write ? FileErrorCode::noSuchFile : FileErrorCode::readNoSuchFile;
        break;
    case EEXIST:
    case ENOTEMPTY:
        code = FileErrorCode::writeFileExists;
        break;
    case EROFS:
        code = FileErrorCode::writeVolumeReadOnly;
        break;
    default:
        code = write ? FileErrorCode::writeUnknown : FileErrorCode::readUnknown;
        break;
    }
    // Made without `what`, so its description is the bare system reason and the operation is named
    // only once in the sentence below.
    auto underlying = std::make_shared<const PlatformError>(posix(errnum));
    const QString description = what + QLatin1String(": ") + underlying->description();
    return PlatformError(QString(cocoaDomain), code, description, std::move(underlying));
}

QString PlatformError::report() const
{
    QString codes;
    // Goes from the outermost error inwards: ENOSPC on Linux yields "NSCocoaErrorDomain 640;
    // NSPOSIXErrorDomain 28".
    for (const PlatformError *e = this; e; e = e->underlying()) {
        if (!codes.isEmpty())
            codes += QLatin1String("; ");
        codes += e->domain() + QLatin1Char(' ') + QString::number(e->code());
    }
    return m_description + QLatin1String(" (") + codes + QLatin1Char(')');
}
