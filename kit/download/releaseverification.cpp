#include "kit/download/releaseverification.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "kit/worker/onworker.h"
#include "platform/filemanager.h"
#include "platform/filesignature.h"

#include <optional>

namespace {

[[noreturn]] void refuse(const QString &image, const char *reason)
{
    throw InstallerError(QStringLiteral("%1 could not be verified as coming from the publisher of Corvane: %2.")
                             .arg(image, QLatin1String(reason)));
}

// The release's signature in bytes, when it has one of the right form.
std::optional<QByteArray> signatureOf(const AppcastRelease &release)
{
    if (!release.edSignature)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(release.edSignature->trimmed().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != FileSignature::signatureSize)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

void checkReleaseIsSigned(const AppcastRelease &release)
{
    const QString image = release.url.toString();
    if (!release.edSignature)
        refuse(image, "the release carries no signature");
    if (!signatureOf(release))
        refuse(image, "its signature is malformed");
}

void checkDownloadedRelease(const QString &image, const AppcastRelease &release, const QByteArray &publicKey)
{
    checkDownloadedRelease(image, release, publicKey, nullptr);
}

std::shared_ptr<FileSignature::Verifier> startReleaseVerifier(const AppcastRelease &release, const QByteArray &publicKey)
{
    const std::optional<QByteArray> signature = signatureOf(release);
    if (!signature)
        return nullptr;
    return std::make_shared<FileSignature::Verifier>(*signature, publicKey);
}

void checkDownloadedRelease(const QString &image, const AppcastRelease &release, const QByteArray &publicKey,
                            FileSignature::Verifier *streamed)
{
    std::optional<qint64> size;
    if (release.length || streamed)
        size = FileManager::fileSize(image);
    if (release.length && *size != *release.length)
        throw InstallFailure::downloadFailed();
    if (!release.edSignature)
        refuse(image, "the release carries no signature");
    const std::optional<QByteArray> signature = signatureOf(release);
    if (!signature)
        refuse(image, "its signature is malformed");
    // The streamed hash stands for the file only when it covered every byte of it.
    const bool valid = streamed && streamed->size() == *size ? streamed->isValid()
                                                             : FileSignature::verify(image, *signature, publicKey);
    if (!valid)
        refuse(image, "its signature does not match");
}

QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release)
{
    return verifyDownloadedRelease(std::move(image), std::move(release), InstallerConfig::releasePublicKey());
}

QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey)
{
    return verifyDownloadedRelease(std::move(image), std::move(release), std::move(publicKey), nullptr);
}

QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey,
                                      std::shared_ptr<FileSignature::Verifier> streamed)
{
    return onWorker([image = std::move(image), release = std::move(release), publicKey = std::move(publicKey),
                     streamed = std::move(streamed)] {
        checkDownloadedRelease(image, release, publicKey, streamed.get());
    });
}
