/*
 * Opens and deletes folders through directory handles, so that a path component swapped for a link
 * midway cannot redirect the descent. Removal splits the path into parent and name, then works
 * depth first: each folder is opened relative to its parent's handle, emptied by recursion and
 * unlinked last. Results travel as a handle or bool with the reason in errno, which is why several
 * steps save and restore it.
 */
#include "foldertree.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
        // Doubled or trailing slashes leave empty components: "/a//b" gives "a", "" and "b", and
        // the empty one is passed over.
        if (component.empty())
            continue;
        UniqueFd next(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Replacing the handle closes the previous folder, which may change errno; the caller
        // needs the one from openat.
        const int error = errno;
        folder = std::move(next);
        errno = error;
    }
    return folder;
}

namespace {

// A folder its owner may not list, enter or change is opened up to them: what it holds is
// theirs to remove (a release may well carry read-only folders). Never needed by root, and
// refused by the system for anyone but the owner.
void openUpFolder(int parent, const std::string &name, mode_t mode)
{
    if (::faccessat(parent, name.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) {
        // Adds the owner's rwx and keeps the other bits: 0555 becomes 0755. The result can be
        // ignored because the openat that follows reports a folder that is still closed.
        [[maybe_unused]] const int ignored =
            ::fchmodat(parent, name.c_str(), (mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
    }
}

} // namespace

bool removeTreeAt(int parent, const std::string &name)
{
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;

    struct stat parentStat {};
    if (::fstat(parent, &parentStat) != 0)
        return false;
    // Must come before openUpFolder, or the mode of a mounted file system's root could be changed.
    if (parentStat.st_dev != st.st_dev) {
        errno = EBUSY;
        return false; // a mount point: its content is not ours to delete
    }
    openUpFolder(parent, name, st.st_mode);
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return false;
    // The names are gathered in full before anything is deleted, since removing entries during
    // readdir can upset the listing. The folder's handle stays open during the recursion, so each
    // level of depth costs a descriptor.
    std::vector<std::string> names;
    {
        // closedir closes the descriptor it was given, so it gets a duplicate and `folder` stays
        // usable below.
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
    int error = 0;
    for (const std::string &entryName : names) {
        // One failure does not stop the rest from being removed; the first errno is the one
        // reported.
        if (!removeTreeAt(folder.get(), entryName) && removed) {
            removed = false;
            error = errno;
        }
    }
    if (!removed) {
        errno = error; // what stopped it, rather than "not empty"
        return false;
    }
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool removeTree(const std::string &path)
{
    // "/a/b//" splits into "/a" and "b", "/a" into "/" and "a", and a bare "a" into "." and "a".
    // "/" ends with an empty name and is refused below.
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::size_t slash = folder.rfind('/');
    const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    if (name.empty() || name == "." || name == ".." || name == "/") {
        errno = EINVAL;
        return false;
    }
    const UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return parent.isValid() && removeTreeAt(parent.get(), name);
}
