#include "kit/download/releasedownload.h"

#include "kit/download/releaseverification.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/filemanager.h"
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

// A refusal of what was downloaded: an answer that is not the image, or an image of the wrong
// size or signature.
bool isRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const InstallFailure &failure) {
        return failure.kind() == InstallFailure::Case::downloadFailed;
    } catch (const InstallerError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// How one download of the image went.
struct Attempt {
    QString image;
    std::exception_ptr error;
    bool downloaded = false; // the transfer completed; any error is the check's
};

// Downloads into `file` (continuing what it holds) and checks the image: size and signature,
// the signature's hash taking the bytes as they are written. A checked image that fails is
// deleted, so that another download may take its name. Never throws.
QCoro::Task<Attempt> downloadAndVerify(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                       UrlSession session, QByteArray publicKey, std::shared_ptr<PartialFile> file)
{
    Attempt attempt;
    try {
        const std::shared_ptr<FileSignature::Verifier> verifier = startReleaseVerifier(release, publicKey);
        if (verifier)
            file->setObserver([verifier](QByteArrayView data) { verifier->add(data); });
        attempt.image = co_await downloadRelease(release.url, workDirectory, file, release.length,
                                                 std::move(progress), std::move(session));
        attempt.downloaded = true;
        co_await verifyDownloadedRelease(attempt.image, release, std::move(publicKey), verifier);
    } catch (...) {
        attempt.error = std::current_exception();
    }
    if (attempt.error && attempt.downloaded) {
        try {
            FileManager::removeItem(attempt.image);
        } catch (const PlatformError &) {
            // It goes with the work directory.
        }
    }
    co_return attempt;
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
    std::shared_ptr<PartialFile> file =
        kept ? kept->take(release, workDirectory) : std::make_shared<PartialFile>(workDirectory);
    const bool continuing = file->size() > 0;
    ensureRoomForRelease(release, workDirectory, availableBytes, file->size());
    Attempt attempt = co_await downloadAndVerify(release, workDirectory, progress, session, publicKey, file);
    // The kept bytes could not be used when the answer was refused for them (a part that
    // does not continue them, or more than the image: the file was emptied), or when the
    // whole they made failed its check. A transfer that broke, a status that is not the
    // image's, or a file that cannot be written would fail a whole download all the same.
    const bool keptBytesFailed = continuing && attempt.error && isRefusal(attempt.error)
        && (attempt.downloaded || file->size() == 0);
    if (keptBytesFailed) {
        // They are dropped, and only the outcome of one whole download counts, as if nothing
        // had been kept.
        file.reset();
        file = std::make_shared<PartialFile>(workDirectory);
        ensureRoomForRelease(release, workDirectory, availableBytes);
        attempt = co_await downloadAndVerify(release, workDirectory, progress, session, publicKey, file);
    }
    if (!attempt.error)
        co_return attempt.image;
    if (kept && !attempt.downloaded && isBroken(attempt.error))
        kept->keep(*file, release, workDirectory);
    std::rethrow_exception(attempt.error);
}
