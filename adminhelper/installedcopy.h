#pragma once

#include "platform/linux/uniquefd.h"

#include <QString>

#include <chrono>
#include <string>

#include <sys/types.h>

// What the helper needs to know of a copy it is asked to replace, read through handles only.
struct InstalledCopy {
    UniqueFd folder;    // the copy's bundle folder, opened without following a link
    dev_t device = 0;   // and its identity, to recognise it after the swap
    ino_t inode = 0;
    QString identifier; // CFBundleIdentifier, empty when it has none
    QString version;    // CFBundleVersion, empty when it has none
};

// How the information of an installed copy is read: its property list is parsed by a child
// process with the rights of `uid`/`gid` (never root's: the list is whatever its folder's
// writers put there) and no capabilities, given `timeLimit` before it is killed.
struct InformationReader {
    uid_t uid = 65534;
    gid_t gid = 65534;
    std::chrono::milliseconds timeLimit{5000};
};

// The bundle folder `name` in the folder `parent` and its Contents/Info.plist, each reached
// through the handle of the one before without following a link; the list must be a regular
// file of at most 1 MiB and is opened so that nothing can make it block. Throws
// InstallerError when it is not that, or cannot be parsed within the reader's limits.
InstalledCopy readInstalledCopy(int parent, const std::string &name, const InformationReader &reader);

// Whether `name` in `parent` is still the copy that was read.
bool isSameCopy(int parent, const std::string &name, const InstalledCopy &copy);
