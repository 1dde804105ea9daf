#include "kit/delta/sha256.h"

#include <openssl/crypto.h>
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

// libcrypto keeps a small error state for each thread that calls it, freed when the thread
// ends; pool threads may end only as the process exits, after a leak check has looked. Each
// hash leaves the thread as it found it instead.
Sha256::~Sha256()
{
    m_context.reset();
    OPENSSL_thread_stop();
}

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
