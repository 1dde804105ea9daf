/*
 * Decides whether a release's image may be used, in two stages. Constructing a ReleaseSignature
 * turns away an unusable signature without touching the image; verifyDownloadedRelease later
 * judges the file itself through checkDownloadedRelease. The verifier from startVerifier links the
 * two: once it has covered the file, its own answer counts, so it needs the same public key as the
 * final check.
 */
#include "kit/download/releaseverification.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "kit/worker/onworker.h"
#include "platform/filemanager.h"

namespace {

[[noreturn]] void refuse(const QString &file, const char *reason)
{
    throw InstallerError(QStringLiteral("%1 could not be verified as coming from the publisher of Corvane: %2.")
                             .arg(file, QLatin1String(reason)));
}

void checkDownloadedRelease(const QString &image, std::optional<qint64> length, const ReleaseSignature &signature,
                            const QByteArray &publicKey, FileSignature::Verifier *streamed)
{
    std::optional<qint64> size;
    // Without a length or a verifier the size stays unset; both dereferences below sit behind the
    // same conditions.
    if (length || streamed)
        size = FileManager::fileSize(image);
    // Tested before the signature, so 900 bytes of an announced 1000 count as a failed download,
    // not a bad signature.
    if (length && *size != *length)
        throw InstallFailure::downloadFailed();
    // The streamed hash stands for the file only when it covered every byte of it.
    const bool valid = streamed && streamed->size() == *size ? streamed->isValid()
                                                             : FileSignature::verify(image, signature.bytes(), publicKey);
    if (!valid)
        refuse(image, "its signature does not match");
}

} // namespace

ReleaseSignature::ReleaseSignature(const AppcastRelease &release)
{
    const QString file = release.url.toString();
    if (!release.edSignature)
        refuse(file, "the release carries no signature");
    // Feeds may write blanks around it.
    const auto decoded = QByteArray::fromBase64Encoding(release.edSignature->trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Decoding stops at the first invalid character, and a clean decode of 63 bytes is refused as
    // well, so m_bytes has the full signature size.
    if (!decoded || decoded.decoded.size() != FileSignature::signatureSize)
        refuse(file, "its signature is malformed");
    m_bytes = decoded.decoded;
}

std::shared_ptr<FileSignature::Verifier> ReleaseSignature::startVerifier(const QByteArray &publicKey) const
{
    return std::make_shared<FileSignature::Verifier>(m_bytes, publicKey);
}

QCoro::Task<> verifyDownloadedRelease(QString image, std::optional<qint64> length, ReleaseSignature signature,
                                      QByteArray publicKey, std::shared_ptr<FileSignature::Verifier> streamed)
{
    // The closure owns everything it uses, including a share of the verifier, so the raw pointer
    // stays valid while the worker runs.
    return onWorker([image = std::move(image), length, signature = std::move(signature),
                     publicKey = std::move(publicKey), streamed = std::move(streamed)] {
        checkDownloadedRelease(image, length, signature, publicKey, streamed.get());
    });
}
