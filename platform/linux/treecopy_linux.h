#pragma once

#include <QString>

namespace TreeCopy {

// Copies the item at `source` (a file, a symbolic link or a whole directory tree) to
// `target`, which must not exist. Modes, access and modification times and symbolic links
// (as links) are kept, and owners where the process may set them. Throws PlatformError
// with `what` as its text; a partial copy is left for the caller to remove.
void copyTree(const QString &source, const QString &target, const QString &what);

} // namespace TreeCopy
