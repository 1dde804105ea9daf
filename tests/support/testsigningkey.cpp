/*
 * Makes an Ed25519 key pair with libsodium and signs whole messages with it.
 */
#include "tests/support/testsigningkey.h"

#include <stdexcept>

TestSigningKey::TestSigningKey()
{
    // A repeated call returns 1, so several keys can be made in one process; only a negative
    // result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    crypto_sign_keypair(m_publicKey, m_secretKey);
}

QByteArray TestSigningKey::publicKey() const
{
    return QByteArray(reinterpret_cast<const char *>(m_publicKey), sizeof m_publicKey);
}

QByteArray TestSigningKey::sign(const QByteArray &message) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(message.constData()), message.size(), m_secretKey);
    return signature;
}
