#include "kit/download/releaseverification.h"

#include "kit/run/installererror.h"
#include "kit/run/installfailure.h"
#include "platform/filesignature.h"
#include "platform/platformerror.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

[[noreturn]] void refuse(const QString &image, const char *reason)
{
    throw InstallerError(QStringLiteral("%1 could not be verified as coming from the publisher of Corvane: %2.")
                             .arg(image, QLatin1String(reason)));
}

} // namespace

void checkDownloadedRelease(const QString &image, const AppcastRelease &release, const QByteArray &publicKey)
{
    if (release.length) {
        struct stat st {};
        if (::stat(QFile::encodeName(image).constData(), &st) != 0)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not examine %1").arg(image),
                                           PlatformError::Access::Read);
        if (st.st_size != *release.length)
            throw InstallFailure::downloadFailed();
    }
    if (!release.edSignature)
        refuse(image, "the release carries no signature");
    const auto decoded = QByteArray::fromBase64Encoding(release.edSignature->trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != FileSignature::signatureSize)
        refuse(image, "its signature is malformed");
    if (!FileSignature::verify(image, decoded.decoded, publicKey))
        refuse(image, "its signature does not match");
}

QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release)
{
    return verifyDownloadedRelease(std::move(image), std::move(release), InstallLocationConfig::releasePublicKey());
}

QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey)
{
    // Exceptions do not cross the thread pool's futures: the worker hands its error back.
    auto worker = [](QString image, AppcastRelease release, QByteArray publicKey) -> std::exception_ptr {
        try {
            checkDownloadedRelease(image, release, publicKey);
            return {};
        } catch (...) {
            return std::current_exception();
        }
    };
    const std::exception_ptr error = co_await QtConcurrent::run(worker, std::move(image), std::move(release),
                                                                std::move(publicKey));
    if (error)
        std::rethrow_exception(error);
}
