#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The user's Trash, laid out as freedesktop.org describes it: the home Trash under the
// user's data folder, and on other volumes "<top>/.Trash/<uid>" (when an administrator made
// a sticky ".Trash" there) or "<top>/.Trash-<uid>". Each Trash keeps the items in "files"
// and a ".trashinfo" file per item in "info".
namespace Trash {

// The home Trash: "$XDG_DATA_HOME/Trash" when that is an absolute path, else
// "$HOME/.local/share/Trash"; empty when neither is known.
QString homeTrashFolderFor(const QString &xdgDataHome, const QString &home);
// The same for this process's environment.
QString homeTrashFolder();

// The ".trashinfo" contents for an item trashed from `originalPath` (absolute, or relative
// to the top of its volume) at `deletionDate` (local time, to the second).
QByteArray trashInfo(const QString &originalPath, const QDateTime &deletionDate);

// The two Trash folders a volume may have for a user, in the order they are tried.
QStringList volumeTrashFolders(const QString &volumeRoot, uint userId);

// Moves the item at `path` into the Trash of its volume (the home Trash when it is on the
// same volume) and records where it came from. Throws PlatformError.
void trashItem(const QString &path, const QString &homeTrash = homeTrashFolder());

// How the item at `path` stands to the user's Trash folders (the home Trash and those of the
// item's volume). Links in the folders above the item are resolved, the item itself is not.
// Throws PlatformError when the item's volume cannot be found.
enum class Relationship { contains, same, other };
Relationship relationship(const QString &path, const QString &homeTrash = homeTrashFolder());

} // namespace Trash
