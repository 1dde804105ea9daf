#include "kit/run/installeroperations.h"

#include "kit/apps/finish.h"
#include "kit/apps/quitrunningcopies.h"
#include "kit/delta/deltaupgrade.h"
#include "kit/download/checkedrelease.h"
#include "kit/feed/chooserelease.h"
#include "kit/placement/bundlecheck.h"
#include "kit/placement/destinationcheck.h"
#include "kit/placement/installedcopies.h"
#include "kit/placement/placement.h"
#include "kit/system/diskimageunpacking.h"
#include "kit/system/leftovers.h"
#include "platform/filemanager.h"

#include <QFileInfo>

namespace {

ReleaseImage releaseImage(const AppcastRelease &release, const QString &image)
{
    return ReleaseImage::downloaded(image, release.length, release.edSignature.value_or(QString()), release.version);
}

QCoro::Task<> placeFetchedImageAsAdministrator(AppcastRelease release, QString folder, std::shared_ptr<KeptDownload> kept,
                                               QString target, bool replacing)
{
    DownloadTools tools; // named: GCC 12 may destroy a temporary of an awaited call twice
    const QString image = co_await downloadCheckedRelease(release, folder, [](double) {}, std::move(kept), std::move(tools));
    co_await placeAsAdministrator(releaseImage(release, image), std::move(target), replacing);
}

} // namespace

// The members have the names of the free operations, so these are named from the global
// scope.
InstallerOperations InstallerOperations::defaults()
{
    InstallerOperations ops;
    ops.fetchAppcast = [](const QUrl &url) { return ::fetchAppcast(url); };
    ops.listInstalledCopies = [] { return ::listInstalledCopies(); };
    ops.finish = [](const QString &bundle) { return ::finish(bundle); };
    ops.chooseRelease = [](const QUrl &feed, FetchAppcast fetch) { return ::chooseRelease(feed, std::move(fetch)); };
    ops.newestCopy = &::newestCopy;
    ops.removeLeftovers = [](const QString &folder) { return ::removeLeftovers(folder); };
    ops.makeWorkDirectory = &FileManager::itemReplacementDirectory;
    ops.checkDestination = [](const QString &target) { ::checkDestination(target); };
    // Nothing downloaded is opened before its size and the publisher's signature check out.
    // A broken download is kept, for the operations' (the process's) life, for "Try Again".
    const auto kept = std::make_shared<KeptDownload>();
    ops.downloadRelease = [kept](const AppcastRelease &release, const QString &workDirectory, ProgressCallback progress) {
        return downloadCheckedRelease(release, workDirectory, std::move(progress), kept);
    };
    // A delta is checked as an image is, and a broken one kept apart from a broken image.
    ops.upgradeByDelta = [keptDelta = std::make_shared<KeptDownload>()](const AppcastRelease &release,
                                                                        const InstallLocation::Copy &installed,
                                                                        const QString &workDirectory,
                                                                        ProgressCallback progress) {
        return ::upgradeByDelta(release, installed, workDirectory, std::move(progress),
                              deltaUpgradeTools([keptDelta](AppcastRelease file, QString folder,
                                                            DeltaUpgradeTools::Progress progress) {
                                  return downloadCheckedRelease(std::move(file), std::move(folder), std::move(progress),
                                                                keptDelta);
                              }));
    };
    ops.unpackApp = [](const QString &image, const QString &workDirectory, const QString &destination) {
        return ::unpackApp(image, workDirectory, destination);
    };
    ops.checkBundle = [](const QString &bundle, const QString &version, const QString &folder) {
        checkUnpackedBundle(bundle, version, usersOfCopyIn(folder));
    };
    ops.runningApplications = [](const QString &identifier) { return ::runningApplications(identifier); };
    ops.quitRunningCopies = [](RunningApplications copies) { return ::quitRunningCopies(std::move(copies)); };
    ops.place = [kept](const QString &bundle, const QString &target, const AppcastRelease &release,
                       const QString &image) {
        if (!image.isEmpty())
            return ::place(bundle, target, releaseImage(release, image));
        // Built from a delta: should the user's rights not do after all, the administrator
        // path takes the full image, fetched then beside the bundle.
        PlacementTools tools;
        tools.asAdministrator = [kept, release, folder = QFileInfo(bundle).absolutePath()](
                                    ReleaseImage, QString target, bool replacing) {
            return placeFetchedImageAsAdministrator(release, folder, kept, std::move(target), replacing);
        };
        ReleaseImage none; // named: GCC 12 may destroy a temporary handed to a coroutine twice
        return ::place(bundle, target, std::move(none), std::move(tools));
    };
    ops.removeItem = &FileManager::removeItem;
    return ops;
}
