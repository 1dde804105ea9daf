#pragma once

#include "kit/config/installerconfig.h"
#include "kit/system/commandrunner.h"
#include "platform/filemanager.h"
#include "platform/trash.h"
#include "platform/workdirectories.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

// What removing leftovers needs; the real services by default.
struct LeftoverTools {
    std::function<QStringList(const QString &folder)> abandoned = &WorkDirectories::abandoned;
    CommandRunner run = runCommand;
    QString diskImageTool = InstallerConfig::diskImageToolPath();
    std::function<void(const QString &path)> removeItem = &FileManager::removeItem;
    std::function<void(const QString &source, const QString &target)> moveItem = &FileManager::moveItem;
    std::function<void(const QString &path)> trashItem = [](const QString &path) { Trash::trashItem(path); };
};

// Removes what killed runs left for a target in `folder`: their work directories, each
// after the disk image still mounted inside it is detached. Only this user's directories of
// runs that have ended are touched. An old copy a failed replacement kept aside in one is
// never deleted: it goes back where it stood when that place is empty, else to the Trash.
// Best effort: a leftover that cannot be removed stays, and nothing is thrown.
QCoro::Task<> removeLeftovers(QString folder, LeftoverTools tools);
QCoro::Task<> removeLeftovers(QString folder);
