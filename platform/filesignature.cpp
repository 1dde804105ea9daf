#include "platform/filesignature.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

} // namespace

namespace FileSignature {

struct Verifier::Digest {
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context{EVP_MD_CTX_new()};
};

Verifier::Verifier(const QByteArray &signature, const QByteArray &publicKey)
    : m_signature(signature)
    , m_publicKey(publicKey)
{
    if (sodium_init() < 0 || signature.size() != signatureSize || publicKey.size() != publicKeySize)
        return;
    const auto *r = reinterpret_cast<const unsigned char *>(signature.constData());
    const auto *s = r + 32;
    const auto *a = reinterpret_cast<const unsigned char *>(publicKey.constData());

    // R and A must be canonical points of the main subgroup, and S a reduced scalar, as a
    // one-shot verification requires.
    if (!crypto_core_ed25519_is_valid_point(r) || !crypto_core_ed25519_is_valid_point(a))
        return;
    unsigned char wide[64] = {};
    std::copy(s, s + 32, wide);
    unsigned char reduced[32];
    crypto_core_ed25519_scalar_reduce(reduced, wide);
    if (sodium_memcmp(reduced, s, 32) != 0)
        return;

    // k = SHA-512(R || A || message), computed as the content streams by. libcrypto's
    // SHA-512 is the fastest at hand (half as fast again as libsodium's without SHA
    // instructions), and this pass over the whole image is most of the time the check
    // takes. Its calls fail only when memory runs out.
    auto digest = std::make_unique<Digest>();
    if (!digest->context || EVP_DigestInit_ex(digest->context.get(), EVP_sha512(), nullptr) != 1
        || EVP_DigestUpdate(digest->context.get(), r, 32) != 1 || EVP_DigestUpdate(digest->context.get(), a, 32) != 1)
        throw std::bad_alloc();
    m_digest = std::move(digest);
}

Verifier::~Verifier() = default;

void Verifier::add(QByteArrayView bytes)
{
    m_size += bytes.size();
    if (m_digest && !bytes.isEmpty() && EVP_DigestUpdate(m_digest->context.get(), bytes.data(), size_t(bytes.size())) != 1)
        throw std::bad_alloc();
}

bool Verifier::isValid()
{
    if (!m_digest)
        return false;
    const std::unique_ptr<Digest> finished = std::move(m_digest);
    unsigned char digest[64];
    unsigned int digestSize = 0;
    if (EVP_DigestFinal_ex(finished->context.get(), digest, &digestSize) != 1 || digestSize != sizeof digest)
        throw std::bad_alloc();
    unsigned char k[32];
    crypto_core_ed25519_scalar_reduce(k, digest);

    const auto *r = reinterpret_cast<const unsigned char *>(m_signature.constData());
    const auto *s = r + 32;
    const auto *a = reinterpret_cast<const unsigned char *>(m_publicKey.constData());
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
