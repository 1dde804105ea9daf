#include "kit/run/installeroperations.h"

#include "kit/apps/finish.h"
#include "kit/apps/quitrunningcopies.h"
#include "kit/download/releasedownload.h"
#include "kit/feed/chooserelease.h"
#include "kit/placement/bundlecheck.h"
#include "kit/placement/destinationcheck.h"
#include "kit/placement/installedcopies.h"
#include "kit/placement/placement.h"
#include "kit/system/diskimageunpacking.h"
#include "kit/system/leftovers.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"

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
    ops.downloadRelease = [kept = std::make_shared<KeptDownload>()](const AppcastRelease &release,
                                                                   const QString &workDirectory,
                                                                   ProgressCallback progress) {
        return downloadCheckedRelease(release, workDirectory, std::move(progress), kept);
    };
    ops.unpackApp = [](const QString &image, const QString &workDirectory, const QString &destination) {
        return ::unpackApp(image, workDirectory, destination);
    };
    ops.checkBundle = [](const QString &bundle, const QString &version, const QString &folder) {
        checkUnpackedBundle(bundle, version, usersOfCopyIn(folder));
    };
    ops.runningApplications = [](const QString &identifier) { return ::runningApplications(identifier); };
    ops.quitRunningCopies = [](RunningApplications copies) { return ::quitRunningCopies(std::move(copies)); };
    ops.place = [](const QString &bundle, const QString &target, const AppcastRelease &release, const QString &image) {
        // The download was verified, so its signature is there; a feed need not announce the
        // length, and then the signed image's own is the one the administrator checks. Only
        // the administrator reads it, and the image is kept only for that path.
        qint64 length = release.length.value_or(0);
        if (!release.length) {
            try {
                length = FileManager::fileSize(image);
            } catch (const PlatformError &) {
                // Deleted after unpacking: the user's own rights will place the bundle.
            }
        }
        return ::place(bundle, target,
                       ReleaseImage{image, length, release.edSignature.value_or(QString()), release.version});
    };
    ops.removeItem = &FileManager::removeItem;
    return ops;
}
