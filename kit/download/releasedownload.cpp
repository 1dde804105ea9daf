#include "kit/download/releasedownload.h"

#include "kit/download/releaseverification.h"
#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

void ensureRoomForRelease(const AppcastRelease &release, const QString &folder, const AvailableBytes &availableBytes)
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
    if (*release.length > available)
        throw InstallFailure::noSpace();
}

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress)
{
    return downloadCheckedRelease(std::move(release), std::move(workDirectory), std::move(progress), UrlSession(),
                                  InstallerConfig::releasePublicKey(), &Volume::availableBytes);
}

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            UrlSession session, QByteArray publicKey, AvailableBytes availableBytes)
{
    ensureRoomForRelease(release, workDirectory, availableBytes);
    // The signature's hash rides along with the download, so the image is not read again.
    const std::shared_ptr<FileSignature::Verifier> verifier = startReleaseVerifier(release, publicKey);
    WrittenBytes written;
    if (verifier)
        written = [verifier](QByteArrayView data) { verifier->add(data); };
    const QString image = co_await downloadRelease(release.url, workDirectory, release.length, std::move(progress),
                                                 std::move(session), std::move(written));
    co_await verifyDownloadedRelease(image, release, std::move(publicKey), verifier);
    co_return image;
}
