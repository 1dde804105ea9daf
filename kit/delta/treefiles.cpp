/*
 * Wraps the POSIX calls for opening, reading and writing in loops and checks that turn failures
 * into exceptions. Folders are opened as descriptors, and paths below them are resolved from there
 * one part at a time.
 */
#include "kit/delta/treefiles.h"

#include "kit/delta/deltaformat.h"
#include "kit/failure/installererror.h"
#include "platform/platformerror.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Delta {

UniqueFd openBeneath(int root, QByteArrayView path, int flags, const QString &what)
{
    // O_NOFOLLOW guards only the last part of a path, so each folder is opened by itself: for
    // a/b/c that is a, then b within a, then c within b. The parts are not checked here; `path`
    // must already satisfy isBundlePath.
    const QList<QByteArrayView> parts = splitPath(path);
    UniqueFd folder;
    int at = root;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = parts[i].toByteArray();
        UniqueFd next(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid())
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        // Replaced only after `next` was opened relative to it. `root` itself stays the caller's.
        folder = std::move(next);
        at = folder.get();
    }
    const QByteArray name = parts.last().toByteArray();
    // The mode matters only when `flags` ask for the file to be created.
    UniqueFd fd(::openat(at, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.isValid())
        throw PlatformError::fromErrno(errno, what, (flags & O_ACCMODE) == O_RDONLY ? PlatformError::Access::Read
                                                                                   : PlatformError::Access::Write);
    return fd;
}

UniqueFd openFolder(const QString &path)
{
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(path), PlatformError::Access::Read);
    return fd;
}

void readChunks(int fd, const QString &what, const std::function<void(QByteArrayView)> &chunk)
{
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        if (n == 0)
            return;
        chunk(QByteArrayView(buffer.constData(), n));
    }
}

void readChunks(int fd, quint64 size, const QString &what, const std::function<void(QByteArrayView)> &chunk)
{
    QByteArray buffer(qsizetype(std::min<quint64>(size, chunkSize)), Qt::Uninitialized);
    while (size > 0) {
        // Capped at what is left, so the descriptor never moves past `size`: 2.5 MiB takes at
        // least three reads, the last of at most 0.5 MiB.
        const ssize_t n = ::read(fd, buffer.data(), size_t(std::min<quint64>(size, quint64(buffer.size()))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        if (n == 0)
            throw InstallerError(QStringLiteral("%1: the file ends early.").arg(what));
        size -= quint64(n);
        chunk(QByteArrayView(buffer.constData(), n));
    }
}

void writeAll(int fd, QByteArrayView bytes, const QString &what)
{
    while (!bytes.isEmpty()) {
        const ssize_t n = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what);
        // write() may take only part of the bytes, and the rest goes into the next round.
        bytes = bytes.sliced(n);
    }
}

} // namespace Delta
