#pragma once

#include <stdexcept>
#include <string>

// Why a copy stopped: the item it was working on and the system's error number.
struct CopyFailure {
    std::string path;
    int error = 0;
};

// Copies the item at `source` (a file, a symbolic link or a folder with everything in it) to
// `target`, creating the target's missing parent folders. Permission bits, access and
// modification times and extended attributes are kept; symbolic links are copied as links
// and never followed. Ownership is not copied: the copy belongs to whoever makes it, and
// set-user/group-ID bits survive only when that is also the original's owner or group.
// Existing folders are merged into; other existing items in the way are replaced.
// Throws CopyFailure.
void copyTree(const std::string &source, const std::string &target);
