#pragma once

#include "kit/system/commandrunner.h"
#include "kit/system/room.h"

#include "kit/config/installerconfig.h"
#include "platform/filemanager.h"

#include <QString>

#include <qcoro/qcorotask.h>

// The tools and file services unpacking uses; the real ones by default.
struct UnpackTools {
    CommandRunner run = runCommand;
    QString diskImageTool = InstallerConfig::diskImageToolPath();
    QString copyTool = InstallerConfig::copyToolPath();
    std::function<void(const QString &path)> createDirectory = FileManager::createDirectory;
    std::function<void(const QString &path)> removeItem = FileManager::removeItem;
    std::function<bool(const QString &folder)> mayWriteIn = FileManager::mayWriteIn;
    RoomFacts room = RoomFacts::real();
};

// Attaches the disk image `image` read-only at "mount" in `workDirectory`, copies
// "Corvane.app" out of it into `workDirectory`, detaches it and deletes the image. Returns
// the bundle copy. When the user may not write `destination`, the image stays instead: the
// administrator helper checks the image, not the copy, and placement deletes it once done.
// Before the copy starts, a bundle that fits neither the work directory's volume nor, when it
// lies elsewhere, the volume of `destination` (the folder it will be placed in) fails as
// InstallFailure::noSpace with nothing copied. Every failure is the first error met,
// unchanged; a failed or refused copy detaches the image before reporting the copy's error.
QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination, UnpackTools tools);

// The same with the real tools.
QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination);
