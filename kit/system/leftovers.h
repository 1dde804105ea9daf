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

    static LeftoverTools system();
};

// Removes what killed runs left for a target in `folder`: their work directories, each
// after the disk image still mounted inside it is detached. Only this user's directories of
// processes that have ended are touched. Best effort: a leftover that cannot be removed
// stays, and nothing is thrown.
QCoro::Task<> removeLeftovers(QString folder, LeftoverTools tools);
QCoro::Task<> removeLeftovers(QString folder);
