#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

// Ed25519 signatures over a whole file, checked while the file is read in chunks, so the
// memory used does not depend on the file's size. The signature is the standard one (the
// same as a one-shot Ed25519 signature of the file's bytes).
namespace FileSignature {

inline constexpr int publicKeySize = 32;
inline constexpr int signatureSize = 64;

// A check fed the signed content piece by piece as it becomes available (while a download
// writes it, say), so that once the last piece is in only the final step remains. Not for
// use on two threads at once.
class Verifier
{
public:
    Verifier(const QByteArray &signature, const QByteArray &publicKey);
    ~Verifier();
    Verifier(const Verifier &) = delete;
    Verifier &operator=(const Verifier &) = delete;

    // Feeds the next bytes of the content.
    void add(QByteArrayView bytes);
    // False when the signature or key is malformed: no content can then be valid.
    bool isWellFormed() const { return m_digest != nullptr; }
    // The bytes fed so far.
    qint64 size() const { return m_size; }
    // Whether the signature is valid for the content fed, as verify() answers for a file of
    // those bytes. Ends the check: nothing may be fed afterwards.
    bool isValid();

private:
    struct Digest;
    std::unique_ptr<Digest> m_digest; // absent when the signature or key is malformed
    QByteArray m_signature;
    QByteArray m_publicKey;
    qint64 m_size = 0;
};

// Whether `signature` (64 bytes) is a valid signature of the file's content by the holder
// of `publicKey` (32 bytes). Malformed keys or signatures are simply not valid. A file that
// cannot be read throws PlatformError.
bool verify(const QString &path, const QByteArray &signature, const QByteArray &publicKey);

} // namespace FileSignature
