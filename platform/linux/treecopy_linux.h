#pragma once

#include "platform/linux/posix/treecopy.h"

#include <QString>
#include <QStringList>

namespace TreeCopy {

// Copies the item at `source` (a file, a symbolic link or a whole directory tree) to
// `target`, which must not exist, in a folder that must. Modes (as `rights` says, see
// CopyRights), access and modification times and symbolic links (as links) are kept, and
// owners where the process may set them; extended attributes are not. Throws PlatformError
// with `what` as its text; a partial copy is left for the caller to remove.
void copyTree(const QString &source, const QString &target, const QString &what, CopyRights rights);

// The rule for a copy that lands at `target`: applicationSafe for a bundle ("*.app") or
// anything inside an application folder of `roots`, else kept.
CopyRights rightsFor(const QString &target, const QStringList &roots);

} // namespace TreeCopy
