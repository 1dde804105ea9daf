/*
 * Turns the kernel's mount table into entries and looks up mounts in them. Each row is split at
 * blanks first and its fields are unescaped afterwards; the other way round, a decoded blank in a
 * path would split the field. Row order is kept, because mountAt depends on it.
 */
#include "platform/linux/posix/mounttable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            // \040 gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The loop's own step passes the
            // backslash and the 3 added below pass the digits.
            out.push_back(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The views point into `line` and last no longer than its text. Two blanks in a row yield an empty
// field, so positions still count.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

} // namespace

std::vector<MountEntry> parseMountTable(std::string_view mountInfo)
{
    std::vector<MountEntry> entries;
    std::size_t start = 0;
    while (start < mountInfo.size()) {
        const std::size_t end = std::min(mountInfo.find('\n', start), mountInfo.size());
        const std::vector<std::string_view> fields = split(mountInfo.substr(start, end - start));
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::size_t separator = 6;
        // The optional fields vary in number, so the "-" is searched for from index 6. In "36 35
        // 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" it is at 7, with the type at 8 and the
        // source at 9.
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 2 >= fields.size())
            continue;
        MountEntry entry{unescape(fields[4]), unescape(fields[separator + 1]), unescape(fields[separator + 2])};
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/')
            continue;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<MountEntry> currentMounts()
{
    // If the table cannot be opened, the text stays empty and so does the list.
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream content;
    content << file.rdbuf();
    return parseMountTable(content.str());
}

bool isSquashfsMount(const MountEntry &entry)
{
    return entry.fileSystemType == "fuse.squashfuse" || entry.fileSystemType == "fuse.squashfuse_ll";
}

std::optional<MountEntry> mountAt(const std::vector<MountEntry> &mounts, const std::string &path)
{
    // Later mounts cover earlier ones at the same path, so the search runs from the end.
    const auto topmost = std::find_if(mounts.rbegin(), mounts.rend(),
                                      [&path](const MountEntry &entry) { return entry.mountPoint == path; });
    if (topmost == mounts.rend())
        return std::nullopt;
    return *topmost;
}
