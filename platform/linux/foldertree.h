#pragma once

#include "platform/linux/uniquefd.h"

#include <string>

// The folder at the absolute `path`, opened one component at a time from "/" without ever
// following a symbolic link. Fails (invalid handle, errno set: ELOOP for a link on the way,
// ENOTDIR for a file) rather than go where a link points.
UniqueFd openFolderWithoutLinks(const std::string &path);

// Removes `name` in the folder `parent` and, for a folder, everything in it, through folder
// handles: links are removed, never followed, and nothing on another file system (a mount
// inside) is entered. Folders of the process's user that it may not list, enter or change
// are opened up to it first. Missing is fine. Returns false, with errno telling why, when
// something could not be removed.
bool removeTreeAt(int parent, const std::string &name);

// The same for the item at `path`, whose parent folder is reached as the path says.
bool removeTree(const std::string &path);
