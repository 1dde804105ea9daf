#include "platform/workdirectories.h"

#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether no run holds the lock of the work directory at `path`. A directory without a lock
// file is one whose run ended before it could take it.
bool runHasEnded(const QString &path)
{
    const QByteArray lock = QFile::encodeName(path + QLatin1Char('/') + QLatin1String(WorkDirectories::lockFileName));
    const UniqueFd fd(::open(lock.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Taken only to look: closing the descriptor lets it go again.
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

} // namespace

namespace WorkDirectories {

void holdWhileRunning(const QString &path)
{
    const QByteArray lock = QFile::encodeName(path + QLatin1Char('/') + QLatin1String(lockFileName));
    // Kept open on purpose until the process ends, when the kernel lets the lock go; close
    // on exec, so no program the run starts can outlive it holding the lock.
    UniqueFd fd(::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not mark the work directory %1 as in use").arg(path));
    fd.release();
}

QString makeKeptDirectory(const QString &location)
{
    QByteArray name = QFile::encodeName(keptNameTemplate(location, QCoreApplication::applicationPid()));
    if (!::mkdtemp(name.data()))
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create a folder in %1").arg(location));
    const QString path = QFile::decodeName(name);
    try {
        holdWhileRunning(path);
    } catch (...) {
        ::unlink(QFile::encodeName(path + QLatin1Char('/') + QLatin1String(lockFileName)).constData());
        ::rmdir(name.constData());
        throw;
    }
    return path;
}

QStringList abandoned(const QString &folder)
{
    QStringList result;
    for (const QString &location : locations(folder)) {
        const QStringList names = QDir(location).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QString &name : names) {
            const std::optional<qint64> pid = processOf(name);
            if (!pid || *pid == QCoreApplication::applicationPid())
                continue;
            const QString path = location + QLatin1Char('/') + name;
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
                continue;
            if (!runHasEnded(path))
                continue;
            result << path;
        }
    }
    return result;
}

} // namespace WorkDirectories
