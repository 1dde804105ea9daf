#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Mounted volumes.
namespace Volume {

struct MountPoint {
    QString root;           // where it is mounted
    QString fileSystemType; // "ext4", "fuse.squashfuse", ...
    QString source;         // the mounted device or the name a FUSE file system gave itself
    bool readOnly = false;  // mounted read-only (per mount or for the whole file system)
};

// The rows of /proc/<pid>/mountinfo, in order. Escaped characters (\040 for a space, ...)
// are decoded; malformed rows are skipped.
QList<MountPoint> parseMountInfo(const QByteArray &mountInfo);

// The mounts this process sees.
QList<MountPoint> mountPoints();

// The root of the volume holding the existing item at `path` (links resolved).
// Throws PlatformError when the item cannot be resolved.
QString volumeRoot(const QString &path);

// Whether the volume holding `path` is mounted read-only. Throws PlatformError when the
// item cannot be examined.
bool isReadOnly(const QString &path);

// The bytes an unprivileged writer may still put on the volume holding `path`. Throws
// PlatformError when the volume cannot be examined.
qint64 availableBytes(const QString &path);

// The bytes a copy of the tree at `tree` (links not followed) takes on the volume holding
// `folder`: each regular file rounded up to that volume's block size, one block for each
// directory. Throws PlatformError when the tree or the volume cannot be examined.
qint64 bytesToCopy(const QString &tree, const QString &folder);

// Whether `mount` is a disk image attached by the disk image tool.
bool isDiskImage(const MountPoint &mount);

} // namespace Volume
