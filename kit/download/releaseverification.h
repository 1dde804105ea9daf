#pragma once

#include "kit/feed/appcastrelease.h"
#include "platform/filesignature.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// A release's Ed25519 signature, decoded once from the feed's base64 before anything is
// downloaded, and then used by the hash that rides along with the download and by the final
// check.
class ReleaseSignature
{
public:
    // Refuses a release whose file could never pass the check, one without a signature or
    // with a malformed one: an InstallerError naming the file's address.
    explicit ReleaseSignature(const AppcastRelease &release);

    // The 64 bytes of the signature.
    const QByteArray &bytes() const { return m_bytes; }

    // A check of the signed file, to feed with its bytes as they are written.
    std::shared_ptr<FileSignature::Verifier> startVerifier(const QByteArray &publicKey) const;

private:
    QByteArray m_bytes;
};

// Checks a downloaded file against its release before anything opens it, on a worker of the
// global thread pool so the window stays responsive while a large image is read. First the
// size the feed announced (`length`): a file of another size is an incomplete download
// (InstallFailure::downloadFailed). Then the publisher's signature of the whole file: a wrong
// one is an InstallerError saying the download could not be verified. A file that cannot be
// read throws PlatformError.
//
// `streamed`, when given, was fed the file's bytes as they were written: when it saw as many
// bytes as the file holds, only its final step runs and the file is not read again;
// otherwise the file is read in chunks.
QCoro::Task<> verifyDownloadedRelease(QString image, std::optional<qint64> length, ReleaseSignature signature,
                                      QByteArray publicKey, std::shared_ptr<FileSignature::Verifier> streamed);
