#pragma once

#include "platform/administratorrequest.h"
#include "platform/trash.h"

#include <QLatin1StringView>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Names written beside the destination, in its folder.
namespace PlacementNames {
// The old copy while it is being replaced.
inline constexpr QLatin1StringView backup{"Corvane (previous).app"};
// The backup's name when the destination itself carries the usual one.
inline constexpr QLatin1StringView otherBackup{"Corvane (previous 2).app"};
} // namespace PlacementNames

// The text of the system's password prompt.
const QString &administratorPrompt();

// The verified release the bundle came from: what the administrator path checks again.
struct ReleaseImage {
    QString image;     // the downloaded disk image, when kept for the administrator path
    qint64 length = 0; // the feed's announced size
    QString signature; // the feed's base64 Ed25519 signature
    QString version;   // the release's version: the build the bundle must be

    // The description of `image`, downloaded and verified as a release's that announced
    // `length` (if it did). Without an announced length, the signed image's own is the one the
    // administrator checks; an image already deleted after unpacking counts 0, as the
    // user's own rights will place its bundle.
    static ReleaseImage downloaded(QString image, std::optional<qint64> length, QString signature, QString version);
};

// Moves an item to the Trash; throws PlatformError.
using TrashItem = std::function<void(const QString &path)>;
// Carries out a request with administrator rights; throws PlatformError in the script domain.
using AdministratorRunner = std::function<QCoro::Task<>(AdministratorRequest request)>;
using AdministratorPlacement = std::function<QCoro::Task<>(ReleaseImage release, QString target, bool replacing)>;

// The backup name used beside `target`: the usual one, or another when `target` carries it.
QString backupNameFor(const QString &target);

// The request that puts the bundle of `release` at `target`.
AdministratorRequest administratorRequest(const ReleaseImage &release, const QString &target, bool replacing);

// Puts the bundle of `release` at `target` through the administrator helper, which checks
// the image, its signature and its bundle again as root; the unpacked bundle is not used.
// Throws InstallFailure::passwordCancelled() when the prompt is dismissed, and InstallerError
// when the helper refuses, fails or cannot run.
QCoro::Task<> placeAsAdministrator(ReleaseImage release, QString target, bool replacing, AdministratorRunner run);
// The same through the system's administrator helper.
QCoro::Task<> placeAsAdministrator(ReleaseImage release, QString target, bool replacing);

// What placement asks of the system; the user's Trash and the system's administrator
// placement by default.
struct PlacementTools {
    TrashItem trash = [](const QString &path) { Trash::trashItem(path, Trash::homeTrashFolder()); };
    AdministratorPlacement asAdministrator = [](ReleaseImage release, QString target, bool replacing) {
        return placeAsAdministrator(std::move(release), std::move(target), replacing);
    };
};

// Puts the new bundle at `target` with the user's own rights: moved there when nothing is
// there, or swapped with the Corvane copy there, whose old bundle then goes to the Trash (or
// is deleted, or at worst stays beside it as the backup). Only when that fails for lack of
// permission does the administrator placement take over, from `release`. Throws what
// checkDestination() throws, the platform's error of the move or replacement, or the
// administrator's error. The release's image, if still there, is deleted once placement
// ends, whatever the outcome.
QCoro::Task<> place(QString bundle, QString target, ReleaseImage release, PlacementTools tools);
QCoro::Task<> place(QString bundle, QString target, ReleaseImage release);
