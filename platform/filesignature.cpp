#include "platform/filesignature.h"

#include "platform/platformerror.h"

#include <QFile>

#include <sodium.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

namespace FileSignature {

bool verify(const QString &path, const QByteArray &signature, const QByteArray &publicKey)
{
    if (sodium_init() < 0 || signature.size() != signatureSize || publicKey.size() != publicKeySize)
        return false;
    const auto *r = reinterpret_cast<const unsigned char *>(signature.constData());
    const auto *s = r + 32;
    const auto *a = reinterpret_cast<const unsigned char *>(publicKey.constData());

    // R and A must be canonical points of the main subgroup, and S a reduced scalar, as a
    // one-shot verification requires.
    if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(a))
        return false;
    unsigned char wide[64] = {};
    std::copy(s, s + 32, wide);
    unsigned char reduced[32];
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    if (sodium_memcmp(reduced, s, 32) != 0)
        return false;

    FileDescriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)};
    const QString what = QStringLiteral("Could not read %1").arg(path);
    if (file.fd < 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
    ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    // k = SHA-512(R || A || message), computed as the file streams by.
    crypto_hash_sha512_state state;
    crypto_hash_sha512_init(&state);
    crypto_hash_sha512_update(&state, r, 32);
    crypto_hash_sha512_update(&state, a, 32);
    constexpr size_t chunkSize = 1 << 20;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunkSize]);
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer.get(), chunkSize);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        }
        if (n == 0)
            break;
        crypto_hash_sha512_update(&state, buffer.get(), size_t(n));
    }
    unsigned char digest[64];
    crypto_hash_sha512_final(&state, digest);
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, digest);

    // Valid when [S]B == R + [k]A.
    unsigned char sB[32], kA[32], sum[32];
    if (crypto_scalarmult_ed25519_base_noclamp(sB, s) != 0)
        return false;
    if (crypto_scalarmult_ed25519_noclamp(kA, k, a) != 0)
        return false;
    if (crypto_core_ed25519_add(sum, r, kA) != 0)
        return false;
    return sodium_memcmp(sum, sB, 32) == 0;
}

} // namespace FileSignature
