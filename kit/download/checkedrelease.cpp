#include "kit/download/checkedrelease.h"

#include "kit/download/releaseverification.h"
#include "kit/failure/errorclassification.h"
#include "kit/failure/exceptionas.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/filemanager.h"
#include "platform/partialfile.h"
#include "platform/platformerror.h"

namespace {

// Throws InstallFailure::noSpace when the release's announced bytes, less the `held` ones
// already there, do not fit beside `folder`.
void ensureRoomForRelease(const AppcastRelease &release, const QString &folder, const AvailableBytes &availableBytes,
                          qint64 held = 0)
{
    if (release.length)
        ensureRoom(*release.length - held, folder, availableBytes);
}

// A transfer that broke, as opposed to a refused or unwritable file: worth continuing.
bool isBroken(const std::exception_ptr &error)
{
    if (const std::optional<InstallFailure> failure = exceptionAs<InstallFailure>(error))
        return failure->kind() == InstallFailure::Case::downloadFailed;
    return isUrlLoadingError(error);
}

// A refusal of what was downloaded: an answer that is not the image, or an image of the wrong
// size or signature.
bool isRefusal(const std::exception_ptr &error)
{
    if (const std::optional<InstallFailure> failure = exceptionAs<InstallFailure>(error))
        return failure->kind() == InstallFailure::Case::downloadFailed;
    return exceptionAs<InstallerError>(error).has_value();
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
QCoro::Task<Attempt> downloadAndVerify(AppcastRelease release, ReleaseSignature signature, DownloadProgress progress,
                                       std::shared_ptr<PartialFile> file, DownloadTools tools)
{
    Attempt attempt;
    try {
        const std::shared_ptr<FileSignature::Verifier> verifier = signature.startVerifier(tools.publicKey);
        file->setObserver([verifier](QByteArrayView data) { verifier->add(data); });
        attempt.image = co_await downloadFile(release.url, file, release.length, std::move(progress), tools.session);
        attempt.downloaded = true;
        co_await verifyDownloadedRelease(attempt.image, release.length, std::move(signature), tools.publicKey, verifier);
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

QCoro::Task<QString> downloadAndCheck(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                      std::shared_ptr<KeptDownload> kept, DownloadTools tools)
{
    // An image that cannot be verified is not worth its download.
    const ReleaseSignature signature(release);
    std::shared_ptr<PartialFile> file =
        kept ? kept->take(release, workDirectory) : std::make_shared<PartialFile>(workDirectory);
    const bool continuing = file->size() > 0;
    ensureRoomForRelease(release, workDirectory, tools.availableBytes, file->size());
    Attempt attempt = co_await downloadAndVerify(release, signature, progress, file, tools);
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
        ensureRoomForRelease(release, workDirectory, tools.availableBytes);
        attempt = co_await downloadAndVerify(release, signature, progress, file, tools);
    }
    if (!attempt.error)
        co_return attempt.image;
    if (kept && !attempt.downloaded && isBroken(attempt.error))
        kept->keep(*file, release, workDirectory);
    std::rethrow_exception(attempt.error);
}

} // namespace

QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            std::shared_ptr<KeptDownload> kept, DownloadTools tools)
{
    // A plain function, so the real tools may be a default argument: GCC 12 mishandles those
    // of a coroutine.
    return downloadAndCheck(std::move(release), std::move(workDirectory), std::move(progress), std::move(kept),
                            std::move(tools));
}
