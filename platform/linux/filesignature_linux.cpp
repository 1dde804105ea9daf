/*
 * Reads a file in pieces through a Verifier and returns the Verifier's verdict, so memory use does
 * not grow with the file. A malformed signature or key gives false before the file is opened.
 * Failing to open or read it throws instead, so a caller can tell an unreadable file from a
 * rejected one.
 */
#include "platform/filesignature.h"

#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace FileSignature {

bool verify(const QString &path, const QByteArray &signature, const QByteArray &publicKey)
{
    Verifier verifier(signature, publicKey);
    if (!verifier.isWellFormed())
        return false;
    const QString what = QStringLiteral("Could not read %1").arg(path);
    const UniqueFd file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    constexpr qsizetype chunkSize = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer.get(), chunkSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        }
        if (n == 0)
            break;
        // A read may return less than a full chunk, so exactly the n bytes that arrived are added.
        verifier.add(QByteArrayView(buffer.get(), n));
    }
    return verifier.isValid();
}

} // namespace FileSignature
