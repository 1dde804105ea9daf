#include "kit/delta/deltaupgrade.h"

#include "kit/delta/applydelta.h"
#include "kit/delta/treelisting.h"
#include "kit/worker/onworker.h"
#include "platform/filemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool placesAsUser(const QString &target)
{
    const QString clean = QDir::cleanPath(target);
    // Moving a folder to another parent rewrites its "..", so the copy itself must be writable.
    return FileManager::mayWriteIn(QFileInfo(clean).path()) && FileManager::mayWriteIn(clean);
}

DeltaUpgradeTools deltaUpgradeTools(std::function<QCoro::Task<QString>(AppcastRelease, QString, DeltaUpgradeTools::Progress)> download)
{
    DeltaUpgradeTools tools;
    tools.download = std::move(download);
    tools.placesAsUser = &placesAsUser;
    tools.treeHash = [](QString bundle) {
        return onWorker([bundle] { return Delta::treeHash(Delta::listTree(bundle)); });
    };
    tools.apply = [](QString delta, QString source, QString result, QByteArray hash) {
        return onWorker([=] { applyDelta(delta, source, result, hash); });
    };
    return tools;
}

namespace {

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Removes what stands in `folder` now but did not in `before`.
void removeAllBut(const QString &folder, const QStringList &before)
{
    for (const QString &name : entriesOf(folder)) {
        if (before.contains(name))
            continue;
        const QFileInfo item(folder + u'/' + name);
        if (item.isDir() && !item.isSymLink())
            QDir(item.filePath()).removeRecursively();
        else
            QFile::remove(item.filePath());
    }
}

} // namespace

QCoro::Task<std::optional<QString>> upgradeByDelta(AppcastRelease release, InstallLocation::Copy installed,
                                                   QString workDirectory, DeltaUpgradeTools::Progress progress,
                                                   DeltaUpgradeTools tools)
{
    const auto delta = std::ranges::find_if(release.deltas, [&](const AppcastDelta &d) { return d.deltaFrom == installed.build; });
    // The administrator's path checks a full image as root; a delta is for the user's own.
    if (delta == release.deltas.end() || !tools.placesAsUser(installed.path))
        co_return std::nullopt;

    // The delta is downloaded into the work directory itself, where a broken download is kept
    // beside it for "Try Again" as an image's is; giving the attempt up removes everything it
    // added, so the work directory is as the full image's download expects it.
    const QStringList before = entriesOf(workDirectory);
    const QString bundle = workDirectory + QStringLiteral("/delta/Corvane.app");
    bool built = false;
    try {
        AppcastRelease file = release;
        file.url = delta->url;
        file.edSignature = delta->edSignature;
        file.length = delta->length;
        file.deltas.clear();
        // The installed tree is read while the delta arrives: the source hash the delta names
        // is known only once it is here, and the two together take as long as the longer.
        QCoro::Task<QByteArray> hashing = tools.treeHash(installed.path);
        QCoro::Task<QString> downloading = tools.download(file, workDirectory, progress);
        std::exception_ptr hashError;
        QByteArray sourceHash;
        try {
            sourceHash = co_await hashing;
        } catch (...) {
            hashError = std::current_exception();
        }
        const QString downloaded = co_await downloading;
        if (hashError)
            std::rethrow_exception(hashError);
        if (QDir().mkdir(workDirectory + QStringLiteral("/delta"))) {
            co_await tools.apply(downloaded, installed.path, bundle, sourceHash);
            QFile::remove(downloaded);
            built = true;
        }
    } catch (...) {
        // Whatever went wrong, the full image decides the run's outcome.
    }
    if (!built) {
        removeAllBut(workDirectory, before);
        co_return std::nullopt;
    }
    co_return bundle;
}
