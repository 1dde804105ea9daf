#pragma once

#include <QString>

// File services on absolute paths. Every failure throws PlatformError (a Cocoa file error
// with the POSIX error underneath, see PlatformError::fromErrno).
namespace FileManager {

// A new, empty, private (0700) directory on the same file system as `folder`: inside
// `folder` itself when it can be written, else in the user's cache folder or /var/tmp when
// one of them is on that file system, else in the temporary folder. The name is hidden and
// carries the process id, so leftovers of a process that is gone can be recognised.
QString itemReplacementDirectory(const QString &folder);

// One new directory; fails when it exists or its parent is missing.
void createDirectory(const QString &path);

// Moves `source` to `target`, never over an existing item (fails with "file exists").
// Across file systems the tree is copied (modes, times and symbolic links kept) beside the
// target, renamed into place once complete, then the source removed.
void moveItem(const QString &source, const QString &target);

// Removes a file, a symbolic link (not its target) or a whole directory tree.
void removeItem(const QString &path);

// What an item is, without following a final symbolic link. A missing item is Cocoa error
// 260 (readNoSuchFile) over POSIX 2.
enum class ItemType { regular, directory, symbolicLink, other };
ItemType itemType(const QString &path);

// The size in bytes of the file at `path`, a final symbolic link followed.
qint64 fileSize(const QString &path);

// Whether this process may add and remove items in the folder `folder` (false when that
// cannot be told: a missing folder, a read-only volume).
bool mayWriteIn(const QString &folder);

// Puts `newItem` at `destination` and leaves the old item beside it, in the same folder,
// under `backupName`. The two are swapped in one atomic step, so the destination never
// stands empty, then the old item is renamed to the backup name; when that rename fails,
// the swap is undone. A new item on another file system is first copied into the
// destination's folder. The backup name must not exist.
void replaceItem(const QString &destination, const QString &newItem, const QString &backupName);

} // namespace FileManager
