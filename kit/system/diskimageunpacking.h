#pragma once

#include "kit/system/commandrunner.h"
#include "kit/system/copyroom.h"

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
    RoomFacts room = RoomFacts::real();
};

// Attaches the disk image `image` read-only at "mount" in `workDirectory`, copies
// "Corvane.app" out of it into `workDirectory` and detaches it. Returns the bundle copy. The
// image file stays (the administrator path checks it again); it goes with the work directory.
// Before the copy starts, a bundle that fits neither the work directory's volume nor, when it
// lies elsewhere, the volume of `destination` (the folder it will be placed in) fails as
// InstallFailure::noSpace with nothing copied. Every failure is the first error met,
// unchanged; a failed or refused copy detaches the image before reporting the copy's error.
QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination, UnpackTools tools);

// The same with the real tools.
QCoro::Task<QString> unpackApp(QString image, QString workDirectory, QString destination);
