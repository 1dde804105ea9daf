#pragma once

#include <stdexcept>
#include <string>

// Why a copy stopped: the item it was working on and the system's error number.
struct CopyFailure {
    std::string path;
    int error = 0;
};

// What a copy keeps of the rights the original carries.
enum class CopyRights {
    // Permission bits and extended attributes as they are (set-user/group-ID bits only when
    // the copier is also the original's owner or group).
    kept,
    // For anything bound for an application folder: no set-user/group-ID bits, no write
    // for group and others, and none of the extended attributes that grant rights (access
    // control lists, security labels and file capabilities, trusted attributes).
    applicationSafe,
};

// Copies the item at `source` (a file, a symbolic link or a folder with everything in it) to
// `target`, creating the target's missing parent folders. Permission bits, access and
// modification times and extended attributes are kept as `rights` says; symbolic links are
// copied as links and never followed. Ownership is not copied: the copy belongs to whoever
// makes it. Existing folders are merged into; other existing items in the way are replaced.
// Throws CopyFailure.
void copyTree(const std::string &source, const std::string &target, CopyRights rights);
