#pragma once

#include "kit/feed/appcastrelease.h"
#include "kit/placement/installlocation.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// What an upgrade by delta asks of the rest of the installer.
struct DeltaUpgradeTools {
    using Progress = std::function<void(double fraction)>;
    // Downloads and checks a file described as a release (address, length, signature) into
    // the folder, as a release's image is; gives the file's path.
    std::function<QCoro::Task<QString>(AppcastRelease file, QString folder, Progress progress)> download;
    // Whether the user's own rights can put a bundle in place of `target`.
    std::function<bool(const QString &target)> placesAsUser;
    // Reads the installed bundle's tree hash; throws when it cannot be a delta's source.
    std::function<QCoro::Task<QByteArray>(QString bundle)> treeHash;
    // Builds the result of the delta from the installed bundle.
    std::function<QCoro::Task<>(QString delta, QString source, QString result, QByteArray sourceTreeHash)> apply;
};

// The release's bundle built in `workDirectory` from the installed copy and the release's
// delta from that copy's build, when there is one and everything about it holds: the copy is
// replaced with the user's own rights, is exactly the tree the delta was made from, and the
// delta downloads, checks out and applies. Nothing otherwise, with nothing of the attempt
// left in the work directory: the caller then takes the full image. Never throws.
QCoro::Task<std::optional<QString>> upgradeByDelta(AppcastRelease release, InstallLocation::Copy installed,
                                                   QString workDirectory, DeltaUpgradeTools::Progress progress,
                                                   DeltaUpgradeTools tools);

// The real tools, downloading with `download`.
DeltaUpgradeTools deltaUpgradeTools(std::function<QCoro::Task<QString>(AppcastRelease, QString, DeltaUpgradeTools::Progress)> download);

// Whether the user can rename within the target's folder and move the target itself.
bool placesAsUser(const QString &target);
