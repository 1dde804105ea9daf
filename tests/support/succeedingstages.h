#pragma once

#include "kit/run/installeroperations.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Stage operations that all succeed at once and touch nothing: the feed offers release 2.0,
// no copy is installed, the work directory is "work" in the target's folder, and the image and
// the bundle are named in it. A test replaces only the stages it is about.
inline InstallerOperations succeedingStages()
{
    InstallerOperations ops;
    ops.fetchAppcast = [](const QUrl &) -> QCoro::Task<HttpResponse> { co_return HttpResponse{}; };
    ops.listInstalledCopies = [] { return QList<InstallLocation::Copy>{}; };
    ops.finish = [](const QString &) -> QCoro::Task<> { co_return; };
    ops.chooseRelease = [](const QUrl &, FetchAppcast) -> QCoro::Task<AppcastRelease> {
        co_return AppcastRelease{QStringLiteral("2.0"), std::nullopt,
                                 QUrl(QStringLiteral("https://downloads.corvane.example/Corvane.dmg")), std::nullopt,
                                 std::nullopt};
    };
    ops.newestCopy = [](const QList<InstallLocation::Copy> &copies) -> std::optional<InstallLocation::Copy> {
        if (copies.isEmpty())
            return std::nullopt;
        return copies.first();
    };
    ops.removeLeftovers = [](const QString &) -> QCoro::Task<> { co_return; };
    ops.checkDestination = [](const QString &) {};
    ops.makeWorkDirectory = [](const QString &folder) { return folder + QStringLiteral("/work"); };
    ops.downloadRelease = [](const AppcastRelease &, const QString &workDirectory,
                             ProgressCallback) -> QCoro::Task<QString> {
        co_return workDirectory + QStringLiteral("/Corvane.dmg");
    };
    ops.unpackApp = [](const QString &, const QString &workDirectory, const QString &) -> QCoro::Task<QString> {
        co_return workDirectory + QStringLiteral("/Corvane.app");
    };
    ops.checkBundle = [](const QString &, const QString &, const QString &) {};
    ops.runningApplications = [](const QString &) { return RunningApplications{}; };
    ops.quitRunningCopies = [](RunningApplications) -> QCoro::Task<> { co_return; };
    ops.place = [](const QString &, const QString &, const AppcastRelease &, const QString &) -> QCoro::Task<> {
        co_return;
    };
    ops.removeItem = [](const QString &) {};
    return ops;
}
