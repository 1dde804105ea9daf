#include "kit/download/releasedownload.h"

#include "kit/download/releaseverification.h"
#include "kit/failure/installfailure.h"
#include "platform/partialfile.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

void ensureRoomForRelease(const AppcastRelease &release, const QString &folder, const AvailableBytes &availableBytes,
                          qint64 held)
{
    if (!release.length)
        return;
    qint64 available = 0;
    try {
        available = availableBytes(folder);
    } catch (const PlatformError &) {
        // Only a hint: a volume that cannot be examined still reports a full disk on write.
        return;
    }
    if (*release.length - held > available)
        throw InstallFailure::noSpace();
}

namespace {

// A transfer that broke, as opposed to a refused or unwritable file: worth continuing.
bool isBroken(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const InstallFailure &failure) {
        return failure.kind() == InstallFailure::Case::downloadFailed;
    } catch (const PlatformError &platformError) {
        return platformError.domain() == PlatformError::urlDomain;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            std::shared_ptr<KeptDownload> kept)
{
    return downloadCheckedRelease(std::move(release), std::move(workDirectory), std::move(progress), UrlSession(),
                                  InstallerConfig::releasePublicKey(), &Volume::availableBytes, std::move(kept));
}

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            UrlSession session, QByteArray publicKey, AvailableBytes availableBytes)
{
    return downloadCheckedRelease(std::move(release), std::move(workDirectory), std::move(progress), std::move(session),
                                  std::move(publicKey), std::move(availableBytes), nullptr);
}

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            UrlSession session, QByteArray publicKey, AvailableBytes availableBytes,
                                            std::shared_ptr<KeptDownload> kept)
{
    // An image that cannot be verified is not worth its download.
    checkReleaseIsSigned(release);
    const std::shared_ptr<PartialFile> file =
        kept ? kept->take(release, workDirectory) : std::make_shared<PartialFile>(workDirectory);
    ensureRoomForRelease(release, workDirectory, availableBytes, file->size());
    // The signature's hash rides along with the download, so the image is not read again;
    // the bytes a continued file already holds are handed to it first.
    const std::shared_ptr<FileSignature::Verifier> verifier = startReleaseVerifier(release, publicKey);
    if (verifier)
        file->setObserver([verifier](QByteArrayView data) { verifier->add(data); });
    QString image;
    try {
        image = co_await downloadRelease(release.url, workDirectory, file, release.length, std::move(progress),
                                         std::move(session));
    } catch (...) {
        if (kept && isBroken(std::current_exception()))
            kept->keep(*file, release, workDirectory);
        throw;
    }
    co_await verifyDownloadedRelease(image, release, std::move(publicKey), verifier);
    co_return image;
}
