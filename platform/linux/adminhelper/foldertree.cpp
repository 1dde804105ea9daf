/*
 * Opens and deletes folders through directory handles, refusing symbolic links as path components
 * and never descending through them. openFolderWithoutLinks walks down from the root one component
 * at a time, and removeTreeAt deletes a named entry of an open folder, calling itself for the
 * contents.
 */
#include "foldertree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

UniqueFd openFolderWithoutLinks(const std::string &path)
{
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 1;
    while (folder.isValid() && start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty())
            continue;
        UniqueFd next(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Moving next into folder closes the previous handle, which may change errno; callers read
        // it to learn why a step failed.
        const int error = errno;
        folder = std::move(next);
        errno = error;
    }
    return folder;
}

bool removeTreeAt(int parent, const std::string &name)
{
    struct stat st {};
    // An entry that is already gone counts as removed, here and at both unlinkat calls.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;

    struct stat parentStat {};
    if (::fstat(parent, &parentStat) != 0 || parentStat.st_dev != st.st_dev)
        return false; // a mount point: its content is not ours to delete
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    std::vector<std::string> names;
    {
        DIR *listing = ::fdopendir(::dup(folder.get()));
        if (!listing)
            return false;
        while (const dirent *entry = ::readdir(listing)) {
            const std::string entryName = entry->d_name;
            if (entryName != "." && entryName != "..")
                names.push_back(entryName);
        }
        ::closedir(listing);
    }
    bool removed = true;
    // The recursive call stands before the && so that one entry that cannot be deleted does not
    // keep the others from being tried.
    for (const std::string &entryName : names)
        removed = removeTreeAt(folder.get(), entryName) && removed;
    return (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) && removed;
}
