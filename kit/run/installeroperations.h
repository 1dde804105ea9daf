#pragma once

#include "kit/feed/appcastrelease.h"
#include "kit/feed/fetchappcast.h"
#include "kit/placement/installlocation.h"
#include "platform/runningapplication.h"
#include "platform/http/urlsession.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

using ProgressCallback = std::function<void(double fraction)>;

// Every operation an install run calls, in stage order. The real ones are the defaults;
// tests replace any of them.
struct InstallerOperations {
    // The three operations a creator of the installer may supply.
    FetchAppcast fetchAppcast;
    std::function<QList<InstallLocation::Copy>()> listInstalledCopies;
    std::function<QCoro::Task<>(const QString &bundle)> finish;

    // The stages.
    std::function<QCoro::Task<AppcastRelease>(const QUrl &feed, FetchAppcast fetch)> chooseRelease;
    std::function<std::optional<InstallLocation::Copy>(const QList<InstallLocation::Copy> &copies)> newestCopy;
    // Clears what killed runs left for a target in the folder; never fails.
    std::function<QCoro::Task<>(const QString &folder)> removeLeftovers;
    // Refuses, as placement will, a target that must not be replaced; changes nothing.
    std::function<void(const QString &target)> checkDestination;
    std::function<QString(const QString &folder)> makeWorkDirectory;
    std::function<QCoro::Task<QString>(const AppcastRelease &release, const QString &workDirectory,
                                       ProgressCallback progress)>
        downloadRelease;
    // `destination` is the folder the bundle will be placed in.
    std::function<QCoro::Task<QString>(const QString &image, const QString &workDirectory, const QString &destination)>
        unpackApp;
    // The release's bundle built in the work directory from the installed copy and a delta of
    // the release, or nothing (then the full image is downloaded); never throws. Optional.
    std::function<QCoro::Task<std::optional<QString>>(const AppcastRelease &release, const InstallLocation::Copy &installed,
                                                      const QString &workDirectory, ProgressCallback progress)>
        upgradeByDelta;
    // Throws unless the unpacked bundle may replace anything as the release of `version`
    // once placed in `folder`.
    std::function<void(const QString &bundle, const QString &version, const QString &folder)> checkBundle;
    std::function<RunningApplications(const QString &bundleIdentifier)> runningApplications;
    std::function<QCoro::Task<>(RunningApplications copies)> quitRunningCopies;
    // `image` is the verified download `bundle` came from; empty when it came from a delta.
    std::function<QCoro::Task<>(const QString &bundle, const QString &target, const AppcastRelease &release,
                                const QString &image)>
        place;
    std::function<void(const QString &path)> removeItem;

    // The real operations.
    static InstallerOperations defaults();
};
