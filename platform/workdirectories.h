#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where install runs keep their work directories, and how a directory tells which process
// made it: ".install-corvane-<pid>-XXXXXX".
namespace WorkDirectories {

// The folders a work directory for a target in `folder` may be made in, in order of
// preference: the folder itself, the user's cache folder, /var/tmp, the temporary folder.
QStringList locations(const QString &folder);

// The mkdtemp template for a work directory of process `pid` in `location`.
QString nameTemplate(const QString &location, qint64 pid);

// The process that made the work directory called `name`, or nothing when the name is not
// one of a work directory.
std::optional<qint64> processOf(const QString &name);

// The work directories in the locations for `folder` that this user owns and whose process
// has ended: what runs that were killed left behind. Directories of running processes,
// other users' and anything that is not a plain directory are never listed.
QStringList abandoned(const QString &folder);

} // namespace WorkDirectories
