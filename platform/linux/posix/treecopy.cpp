#include "platform/linux/posix/treecopy.h"

#include "platform/linux/posix/writeall.h"
#include "platform/linux/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Deeper trees than this are refused rather than risk exhausting the stack.
constexpr int maximumDepth = 256;

// A folder being worked in: its descriptor, its path for messages, and the copy's rules.
struct Folder {
    int fd;
    std::string path;
    const CopyOptions &options;
};

std::string join(const std::string &folder, const std::string &name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

[[noreturn]] void fail(const std::string &path, int error = errno)
{
    throw CopyFailure{path, error};
}

// Set-id bits stay only with the owner or group they were given for, which `copy` (the
// copy's own status) tells.
mode_t keptMode(const struct stat &st, const struct stat &copy, CopyRights rights)
{
    mode_t mode = st.st_mode & 07777;
    if (rights == CopyRights::applicationSafe)
        return mode & ~mode_t(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
    if (copy.st_uid != st.st_uid)
        mode &= ~mode_t(S_ISUID);
    if (copy.st_gid != st.st_gid)
        mode &= ~mode_t(S_ISGID);
    return mode;
}

bool startsWith(const char *name, const char *prefix)
{
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
}

// Attributes that grant rights rather than describe content.
bool grantsRights(const char *name)
{
    return startsWith(name, "system.posix_acl_") || startsWith(name, "security.") || startsWith(name, "trusted.");
}

// Attributes the target's file system or our rights cannot hold are left behind, as any copy
// between unlike file systems must.
bool ignorableAttributeError(int error)
{
    return error == ENOTSUP || error == EPERM || error == EACCES;
}

void copyAttributes(int from, int to, const std::string &sourcePath, const std::string &targetPath, CopyRights rights)
{
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0 && ignorableAttributeError(errno))
        return;
    std::vector<char> names(std::size_t(std::max<ssize_t>(size, 0)) + 1);
    if (size > 0)
        size = ::flistxattr(from, names.data(), names.size());
    if (size < 0)
        fail(sourcePath);
    std::vector<char> value;
    for (ssize_t i = 0; i < size;) {
        const char *name = names.data() + i;
        i += ssize_t(std::char_traits<char>::length(name)) + 1;
        if (rights == CopyRights::applicationSafe && grantsRights(name))
            continue;
        ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        if (length >= 0) {
            value.resize(std::size_t(length) + 1);
            length = ::fgetxattr(from, name, value.data(), value.size());
        }
        if (length < 0) {
            if (errno == ENODATA)
                continue;
            fail(sourcePath);
        }
        if (::fsetxattr(to, name, value.data(), std::size_t(length), 0) != 0 && !ignorableAttributeError(errno))
            fail(targetPath);
    }
}

// Owner (where asked and allowed), attributes, mode and times of a finished copy, in that
// order: a new owner clears set-id bits and file capabilities, and content written or
// entries made change the times.
void finish(int from, int to, const struct stat &st, const std::string &sourcePath, const std::string &targetPath,
            const CopyOptions &options);

void setTimes(int fd, const struct stat &st, const std::string &path)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0)
        fail(path);
}

bool isTargetError(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
}

// Moves the rest of `from` into `to` through `transfer`, one of the kernel's copy calls that
// advance both offsets. False when the call cannot serve this pair of files (`unsupported`
// tells by the error): the next way then goes on from where it stopped.
template<typename Transfer>
bool kernelCopy(Transfer transfer, bool (*unsupported)(int error), const std::string &sourcePath,
                const std::string &targetPath)
{
    for (;;) {
        const ssize_t n = transfer();
        if (n > 0)
            continue;
        if (n == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (unsupported(errno))
            return false;
        fail(isTargetError(errno) ? targetPath : sourcePath);
    }
}

bool copyRangeUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF;
}

bool sendfileUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS;
}

// Copies the rest of `from` to `to`. Each method continues where the previous one stopped,
// because all of them advance the file offsets.
void copyContent(int from, int to, const std::string &sourcePath, const std::string &targetPath)
{
    ::posix_fadvise(from, 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr std::size_t chunk = std::size_t(1) << 30;
    // Within one file system the kernel copies, or shares, the blocks.
    if (kernelCopy([&] { return ::copy_file_range(from, nullptr, to, nullptr, chunk, 0); }, copyRangeUnsupported,
                   sourcePath, targetPath))
        return;
    // Across file systems sendfile still keeps the bytes out of this process.
    if (kernelCopy([&] { return ::sendfile(to, from, nullptr, chunk); }, sendfileUnsupported, sourcePath, targetPath))
        return;
    std::vector<char> buffer(std::size_t(1) << 18);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(sourcePath);
        }
        if (writeAll(to, buffer.data(), std::size_t(n)) != std::size_t(n))
            fail(targetPath);
    }
}

// Clears the way for a new item called `name`; a folder in the way of a non-folder stays and
// fails the copy.
void removeExisting(const Folder &to, const std::string &name)
{
    if (!to.options.mergeIntoExisting)
        return; // what stands there fails the copy as it is made
    if (::unlinkat(to.fd, name.c_str(), 0) != 0 && errno != ENOENT)
        fail(join(to.path, name));
}

void copyItem(const Folder &from, const std::string &name, const Folder &to, const std::string &targetName,
              const struct stat &st, int depth);

void copyFolder(const Folder &from, const std::string &name, const Folder &to, const std::string &targetName,
                const struct stat &st, int depth)
{
    const std::string sourcePath = join(from.path, name);
    const std::string targetPath = join(to.path, targetName);
    if (::mkdirat(to.fd, targetName.c_str(), 0700) != 0) {
        struct stat existing {};
        if (errno != EEXIST || !to.options.mergeIntoExisting || ::fstatat(to.fd, targetName.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
            fail(targetPath);
        if (!S_ISDIR(existing.st_mode)) {
            removeExisting(to, targetName);
            if (::mkdirat(to.fd, targetName.c_str(), 0700) != 0)
                fail(targetPath);
        }
    }
    const UniqueFd source(::openat(from.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        fail(sourcePath);
    const UniqueFd target(::openat(to.fd, targetName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0)
        fail(targetPath);

    const int listing = ::dup(source.get());
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        fail(sourcePath);
    }
    const Folder sourceFolder{source.get(), sourcePath, from.options};
    const Folder targetFolder{target.get(), targetPath, to.options};
    try {
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    fail(sourcePath);
                break;
            }
            const std::string child = entry->d_name;
            if (child == "." || child == "..")
                continue;
            struct stat childStat {};
            if (::fstatat(source.get(), child.c_str(), &childStat, AT_SYMLINK_NOFOLLOW) != 0)
                fail(join(sourcePath, child));
            copyItem(sourceFolder, child, targetFolder, child, childStat, depth + 1);
        }
    } catch (...) {
        ::closedir(dir);
        throw;
    }
    ::closedir(dir);

    // Last: a read-only folder must still take its content.
    finish(source.get(), target.get(), st, sourcePath, targetPath, to.options);
}

void copyFile(const Folder &from, const std::string &name, const Folder &to, const std::string &targetName,
              const struct stat &st)
{
    const std::string sourcePath = join(from.path, name);
    const std::string targetPath = join(to.path, targetName);
    const UniqueFd source(::openat(from.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (source.get() < 0)
        fail(sourcePath);
    removeExisting(to, targetName);
    UniqueFd target(::openat(to.fd, targetName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (target.get() < 0)
        fail(targetPath);
    copyContent(source.get(), target.get(), sourcePath, targetPath);
    finish(source.get(), target.get(), st, sourcePath, targetPath, to.options);
    if (target.close() != 0)
        fail(targetPath);
}

void copyLink(const Folder &from, const std::string &name, const Folder &to, const std::string &targetName,
              const struct stat &st)
{
    const std::string sourcePath = join(from.path, name);
    const std::string targetPath = join(to.path, targetName);
    std::vector<char> text(std::size_t(st.st_size) + 2);
    for (;;) {
        const ssize_t n = ::readlinkat(from.fd, name.c_str(), text.data(), text.size());
        if (n < 0)
            fail(sourcePath);
        if (std::size_t(n) < text.size()) {
            text[std::size_t(n)] = '\0';
            break;
        }
        text.resize(text.size() * 2); // the link changed meanwhile
    }
    removeExisting(to, targetName);
    if (::symlinkat(text.data(), to.fd, targetName.c_str()) != 0)
        fail(targetPath);
    if (to.options.keepOwners) {
        [[maybe_unused]] const int ignored =
            ::fchownat(to.fd, targetName.c_str(), st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(to.fd, targetName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(targetPath);
}

void copyItem(const Folder &from, const std::string &name, const Folder &to, const std::string &targetName,
              const struct stat &st, int depth)
{
    if (depth > maximumDepth)
        fail(join(from.path, name), ELOOP);
    if (S_ISDIR(st.st_mode))
        copyFolder(from, name, to, targetName, st, depth);
    else if (S_ISREG(st.st_mode))
        copyFile(from, name, to, targetName, st);
    else if (S_ISLNK(st.st_mode))
        copyLink(from, name, to, targetName, st);
    else
        fail(join(from.path, name), ENOTSUP); // devices, sockets and pipes have no place in a bundle
}

// "a/b/" -> {"a", "b"}; "b" -> {".", "b"}.
std::pair<std::string, std::string> splitPath(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void finish(int from, int to, const struct stat &st, const std::string &sourcePath, const std::string &targetPath,
            const CopyOptions &options)
{
    // Only a privileged process can give an item away; anyone else keeps their own.
    if (options.keepOwners) {
        [[maybe_unused]] const int ignored = ::fchown(to, st.st_uid, st.st_gid);
    }
    if (options.keepAttributes)
        copyAttributes(from, to, sourcePath, targetPath, options.rights);
    struct stat copy {};
    if (::fstat(to, &copy) != 0)
        fail(targetPath);
    if (::fchmod(to, keptMode(st, copy, options.rights)) != 0)
        fail(targetPath);
    setTimes(to, st, targetPath);
}

void makeFolders(const std::string &path)
{
    std::size_t position = 0;
    while (position != std::string::npos) {
        position = path.find('/', position + 1);
        const std::string prefix = path.substr(0, position);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            fail(prefix);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        fail(path);
    if (!S_ISDIR(st.st_mode))
        fail(path, ENOTDIR);
}

} // namespace

void copyTree(const std::string &source, const std::string &target, const CopyOptions &options)
{
    const auto [sourceParent, sourceName] = splitPath(source);
    const auto [targetParent, targetName] = splitPath(target);
    if (sourceName.empty() || sourceName == "/")
        fail(source, EINVAL);
    if (targetName.empty() || targetName == "/")
        fail(target, EEXIST);

    const UniqueFd from(::open(sourceParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (from.get() < 0)
        fail(sourceParent);
    struct stat st {};
    if (::fstatat(from.get(), sourceName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail(source);

    if (options.makeParents)
        makeFolders(targetParent);
    const UniqueFd to(::open(targetParent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (to.get() < 0)
        fail(targetParent);
    copyItem(Folder{from.get(), sourceParent, options}, sourceName, Folder{to.get(), targetParent, options}, targetName,
             st, 0);
}
