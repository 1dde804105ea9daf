#pragma once

#include "kit/delta/deltaformat.h"

#include <QString>

// What a bundle holds, as a delta sees it: every folder, regular file (its size, content
// hash and executable bit) and link (its target), by path in byte order. Owners, times and
// other mode bits are not part of it.
namespace Delta {

// Reads the tree under `bundle` without following any link. Throws InstallerError when it
// holds anything else (a device, a socket), more than the bounds allow, or cannot be read.
std::vector<Entry> listTree(const QString &bundle);

// The hash of a listing: equal for two trees exactly when their listings are.
QByteArray treeHash(const std::vector<Entry> &entries);

} // namespace Delta
