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

} // namespace Volume
