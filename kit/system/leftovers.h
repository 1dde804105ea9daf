#pragma once

#include "kit/system/commandrunner.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

// What removing leftovers needs; system() gives the real services.
struct LeftoverTools {
    std::function<QStringList(const QString &folder)> abandoned;
    CommandRunner run;
    QString diskImageTool;
    std::function<void(const QString &path)> removeItem;
    std::function<void(const QString &source, const QString &target)> moveItem;
    std::function<void(const QString &path)> trashItem;

    static LeftoverTools system();
};

// Removes what killed runs left for a target in `folder`: their work directories, each
// after the disk image still mounted inside it is detached. Only this user's directories of
// runs that have ended are touched. An old copy a failed replacement kept aside in one is
// never deleted: it goes back where it stood when that place is empty, else to the Trash.
// Best effort: a leftover that cannot be removed stays, and nothing is thrown.
QCoro::Task<> removeLeftovers(QString folder, LeftoverTools tools);
QCoro::Task<> removeLeftovers(QString folder);
