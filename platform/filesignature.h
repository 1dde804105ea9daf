#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures over a whole file, checked while the file is read in chunks, so the
// memory used does not depend on the file's size. The signature is the standard one (the
// same as a one-shot Ed25519 signature of the file's bytes).
namespace FileSignature {

inline constexpr int publicKeySize = 32;
inline constexpr int signatureSize = 64;

// Whether `signature` (64 bytes) is a valid signature of the file's content by the holder
// of `publicKey` (32 bytes). Malformed keys or signatures are simply not valid. A file that
// cannot be read throws PlatformError.
bool verify(const QString &path, const QByteArray &signature, const QByteArray &publicKey);

} // namespace FileSignature
