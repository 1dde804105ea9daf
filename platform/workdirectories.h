#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where install runs keep their work directories, and how a directory tells which process
// made it: ".install-corvane-<pid>-XXXXXX". A broken download kept for the process's next
// run lives in one named ".install-corvane-kept-<pid>-XXXXXX", held and cleaned up alike.
namespace WorkDirectories {

// The folders a work directory for a target in `folder` may be made in, in order of
// preference: the folder itself, the user's cache folder, /var/tmp, the temporary folder.
QStringList locations(const QString &folder);

// The mkdtemp template for a work directory of process `pid` in `location`.
QString nameTemplate(const QString &location, qint64 pid);

// The mkdtemp template for the folder where process `pid` keeps a broken download in
// `location`.
QString keptNameTemplate(const QString &location, qint64 pid);

// The process that made the work directory (or kept-download folder) called `name`, or nothing when the name is not
// one of a work directory.
std::optional<qint64> processOf(const QString &name);

// The file inside a work directory that its run keeps locked while it lives.
inline constexpr char lockFileName[] = ".in-use";
// The file inside a work directory that says an item in it was kept aside (an old copy a
// failed replacement could not put back): such items are rescued, never deleted.
inline constexpr char keptAsideFileName[] = ".kept-aside";

// Marks the new work directory at `path` as in use by this run: takes a lock on a file
// inside it and keeps it until the process ends, however it ends. The lock, unlike a
// process number, is seen from every process namespace that shares the folder. Throws
// PlatformError.
void holdWhileRunning(const QString &path);

// Makes a private folder, held like a work directory, in which this process keeps a broken
// download beside the work directories of `location`. Throws PlatformError.
QString makeKeptDirectory(const QString &location);

// The work directories (and kept-download folders) in the locations for `folder` that this user owns and whose run has
// ended (nothing holds their lock): what runs that were killed left behind. Directories of
// live runs, other users' and anything that is not a plain directory are never listed.
QStringList abandoned(const QString &folder);

} // namespace WorkDirectories
