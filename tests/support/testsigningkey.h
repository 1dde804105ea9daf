#pragma once

#include <QByteArray>

#include <sodium.h>

// An Ed25519 key pair made for one test, and one-shot signatures with it: the reference the
// streamed check is held to.
class TestSigningKey
{
public:
    TestSigningKey();

    // The 32-byte public key, as the installer is configured with it.
    QByteArray publicKey() const;

    // The 64-byte detached signature of the whole of `message`.
    QByteArray sign(const QByteArray &message) const;

private:
    unsigned char m_publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secretKey[crypto_sign_SECRETKEYBYTES];
};
