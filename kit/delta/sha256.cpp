#include "kit/delta/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace Delta {

struct Sha256::Context {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

// libcrypto's SHA-256 uses the processor's SHA instructions where there are any; its calls
// fail only when memory runs out.
Sha256::Sha256()
    : m_context(std::make_unique<Context>())
{
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::add(QByteArrayView bytes)
{
    if (!bytes.isEmpty() && EVP_DigestUpdate(m_context->context, bytes.data(), size_t(bytes.size())) != 1)
        throw std::bad_alloc();
}

QByteArray Sha256::result()
{
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_context->context, reinterpret_cast<unsigned char *>(digest.data()), &size) != 1)
        throw std::bad_alloc();
    digest.resize(size);
    return digest;
}

} // namespace Delta
