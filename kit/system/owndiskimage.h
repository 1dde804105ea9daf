#pragma once

#include "kit/config/installerconfig.h"
#include "platform/bundle.h"
#include "platform/childprocess.h"
#include "platform/volume.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <qcoro/qcorotask.h>

// Who the installer is and how the detach script gets started; the real ones by default.
struct OwnImageContext {
    QString bundlePath = Bundle::mainBundlePath();
    qint64 processId = QCoreApplication::applicationPid();
    // The mount table, read in-process: asking the disk image tool would start a program at
    // every hand-over, the already-current one included.
    std::function<QList<Volume::MountPoint>()> mountPoints = Volume::mountPoints;
    QString diskImageTool = InstallerConfig::diskImageToolPath();
    std::function<void(const QString &program, const QStringList &arguments, const QString &currentDirectory)>
        startDetached = ChildProcess::startDetached;
};

// When the installer runs from an attached disk image, starts a shell script that waits for
// the installer's process to end and then detaches that image. Returns once the script has
// started, or at once when there is nothing to detach. Throws the first error met: the
// volume lookup's or the launch's.
QCoro::Task<> detachOwnDiskImageAfterExit(OwnImageContext context);

// The same for this process.
QCoro::Task<> detachOwnDiskImageAfterExit();

// Whether `volume` is where a disk image is attached: the topmost of `mounts` (the mount
// table, in mount order) at that path is a disk image. Paths compare in standard form ("."
// and ".." resolved, no trailing separator) and up to Unicode canonical equivalence.
bool isDiskImageVolume(const QString &volume, const QList<Volume::MountPoint> &mounts);

// The script that polls every 0.2 s for the process numbered $1 and then detaches the volume
// $2 with `diskImageTool` (quoted for the shell only when it needs to be).
QString detachScript(const QString &diskImageTool);
