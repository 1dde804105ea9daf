#include "kit/run/installeroperations.h"

#include "kit/run/installererror.h"
#include "platform/filemanager.h"

namespace {

[[noreturn]] void notBuilt(const char *operation)
{
    throw InstallerError(QStringLiteral("%1 is not built yet.").arg(QLatin1String(operation)));
}

} // namespace

InstallerOperations InstallerOperations::defaults()
{
    InstallerOperations ops;
    ops.fetchAppcast = [](const QUrl &) -> QCoro::Task<HttpResponse> {
        notBuilt("Fetching the list of releases");
        co_return {};
    };
    ops.listInstalledCopies = [] { return QList<InstallLocation::Copy>{}; };
    ops.finish = [](const QString &) -> QCoro::Task<> {
        notBuilt("Opening Corvane");
        co_return;
    };
    ops.chooseRelease = [](const QUrl &, FetchAppcast) -> QCoro::Task<AppcastRelease> {
        notBuilt("Choosing a release");
        co_return {};
    };
    ops.newestCopy = [](const QList<InstallLocation::Copy> &) -> std::optional<InstallLocation::Copy> {
        notBuilt("Finding the newest copy");
    };
    ops.makeWorkDirectory = &FileManager::itemReplacementDirectory;
    ops.downloadRelease = [](const AppcastRelease &, const QString &, ProgressCallback) -> QCoro::Task<QString> {
        notBuilt("Downloading");
        co_return {};
    };
    ops.unpackApp = [](const QString &, const QString &) -> QCoro::Task<QString> {
        notBuilt("Unpacking");
        co_return {};
    };
    ops.runningApplications = [](const QString &) { return RunningApplications{}; };
    ops.quitRunningCopies = [](RunningApplications) -> QCoro::Task<> {
        notBuilt("Quitting running copies");
        co_return;
    };
    ops.place = [](const QString &, const QString &) { notBuilt("Placing the bundle"); };
    ops.removeItem = &FileManager::removeItem;
    return ops;
}
