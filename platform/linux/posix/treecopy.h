#pragma once

#include <string>

// Why a copy stopped: the item it was working on and the system's error number.
struct CopyFailure {
    std::string path;
    int error = 0;
};

// What a copy keeps of the rights the original carries.
enum class CopyRights {
    // Permission bits and extended attributes as they are (set-user/group-ID bits only when
    // the copy has the original's owner or group).
    kept,
    // For anything bound for an application folder: no set-user/group-ID bits, no write
    // for group and others, and none of the extended attributes that grant rights (access
    // control lists, security labels and file capabilities, trusted attributes).
    applicationSafe,
};

struct CopyOptions {
    CopyRights rights = CopyRights::applicationSafe;
    // Give each copy the original's owner and group where the process may (root may; anyone
    // else keeps their own). Otherwise the copy belongs to whoever makes it.
    bool keepOwners = false;
    // Copy the extended attributes `rights` allows. Attributes the target's file system or
    // the process's rights cannot hold are left behind either way.
    bool keepAttributes = true;
    // Merge into existing folders and replace other items in the way; otherwise anything
    // already at the target fails the copy ("file exists").
    bool mergeIntoExisting = true;
    // Create the target's missing parent folders; otherwise they must exist.
    bool makeParents = true;
};

// Copies the item at `source` (a file, a symbolic link or a folder with everything in it) to
// `target`, as `options` say. Permission bits and access and modification times are kept
// (as `options.rights` says); symbolic links are copied as links and never followed.
// Devices, sockets and pipes, and trees deeper than a few hundred levels, are refused.
// Throws CopyFailure; a partial copy is left for the caller to remove.
void copyTree(const std::string &source, const std::string &target, const CopyOptions &options);
