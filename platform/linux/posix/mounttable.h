#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct MountEntry {
    std::string mountPoint;
    std::string fileSystemType; // "fuse.squashfuse", "ext4", ...
    std::string source;         // a device, or the name a FUSE file system was given
};

// The rows of a mountinfo table, in mount order, with the kernel's octal escapes (\040 for
// a blank, \134 for a backslash, ...) decoded. Rows of another shape are skipped.
std::vector<MountEntry> parseMountTable(std::string_view mountInfo);

// The mounts this process sees (/proc/self/mountinfo).
std::vector<MountEntry> currentMounts();

// Squashfs images mounted through squashfuse.
bool isSquashfsMount(const MountEntry &entry);

// The topmost mount at exactly `path` (canonical). A copy: the list is often a temporary.
std::optional<MountEntry> mountAt(const std::vector<MountEntry> &mounts, const std::string &path);
