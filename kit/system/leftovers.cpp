#include "kit/system/leftovers.h"

#include "kit/config/installerconfig.h"
#include "platform/filemanager.h"
#include "platform/trash.h"
#include "platform/volume.h"
#include "platform/workdirectories.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Puts back, or in the Trash, what a failed replacement kept aside in `directory`, which
// stands in the folder the items came from. True when nothing is left in there to rescue.
bool rescueKeptItems(const QString &directory, const LeftoverTools &tools)
{
    const QDir dir(directory);
    if (!QFileInfo::exists(dir.filePath(QLatin1String(WorkDirectories::keptAsideFileName))))
        return true;
    const QString folder = QFileInfo(directory).path();
    bool rescued = true;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name == QLatin1String(WorkDirectories::keptAsideFileName) || name == QLatin1String(WorkDirectories::lockFileName))
            continue;
        const QString item = dir.filePath(name);
        const QString home = folder + QLatin1Char('/') + name;
        try {
            // The move never replaces what stands there meanwhile.
            if (!QFileInfo(home).exists() && !QFileInfo(home).isSymbolicLink())
                tools.moveItem(item, home);
            else
                tools.trashItem(item);
        } catch (...) {
            rescued = false;
        }
    }
    return rescued;
}

} // namespace

QCoro::Task<> removeLeftovers(QString folder)
{
    return removeLeftovers(std::move(folder), LeftoverTools{});
}

QCoro::Task<> removeLeftovers(QString folder, LeftoverTools tools)
{
    for (const QString &directory : tools.abandoned(folder)) {
        const auto isInside = [prefix = directory + QLatin1Char('/')](const Volume::MountPoint &mount) {
            return mount.root.startsWith(prefix);
        };
        // Deepest mounts first, so nothing is left busy underneath.
        QStringList mounted;
        for (const Volume::MountPoint &mount : Volume::mountPoints()) {
            if (isInside(mount))
                mounted.prepend(mount.root);
        }
        for (const QString &mountPoint : mounted) {
            try {
                const QStringList arguments{QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")};
                co_await tools.run(tools.diskImageTool, arguments);
            } catch (...) {
                // Checked below.
            }
        }
        // Never delete through a mount that stayed.
        const QList<Volume::MountPoint> after = Volume::mountPoints();
        if (std::any_of(after.cbegin(), after.cend(), isInside))
            continue;
        if (!rescueKeptItems(directory, tools))
            continue;
        try {
            tools.removeItem(directory);
        } catch (...) {
            // What cannot go now may go on a later run.
        }
    }
}
