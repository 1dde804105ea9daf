#include "kit/system/leftovers.h"

#include "kit/config/installlocationconfig.h"
#include "platform/filemanager.h"
#include "platform/volume.h"
#include "platform/workdirectories.h"

#include <algorithm>

LeftoverTools LeftoverTools::system()
{
    return {&WorkDirectories::abandoned, runCommand, InstallLocationConfig::diskImageToolPath(), &FileManager::removeItem};
}

QCoro::Task<> removeLeftovers(QString folder)
{
    return removeLeftovers(std::move(folder), LeftoverTools::system());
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
        try {
            tools.removeItem(directory);
        } catch (...) {
            // What cannot go now may go on a later run.
        }
    }
}
