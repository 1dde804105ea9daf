#include "platform/linux/treecopy_linux.h"

#include "platform/platformerror.h"

#include <QDir>
#include <QFile>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Deeper trees than this are refused rather than risk exhausting the stack.
constexpr int maximumDepth = 256;

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {
    }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return m_fd; }
    bool isValid() const { return m_fd >= 0; }
    // Closes now, so a late write error (full disk on some file systems) is seen.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

struct DirectoryStream {
    DIR *dir;
    ~DirectoryStream()
    {
        if (dir)
            ::closedir(dir);
    }
};

class Copier
{
public:
    Copier(const QString &what, CopyRights rights)
        : m_what(what)
        , m_rights(rights)
    {
    }

    void copy(int sourceDir, const char *sourceName, int targetDir, const char *targetName, int depth)
    {
        if (depth > maximumDepth)
            fail(ELOOP);
        struct stat st {};
        if (::fstatat(sourceDir, sourceName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            fail(errno);
        if (S_ISLNK(st.st_mode))
            copyLink(sourceDir, sourceName, targetDir, targetName, st);
        else if (S_ISREG(st.st_mode))
            copyFile(sourceDir, sourceName, targetDir, targetName, st);
        else if (S_ISDIR(st.st_mode))
            copyDirectory(sourceDir, sourceName, targetDir, targetName, st, depth);
        else
            fail(ENOTSUP); // devices, sockets and pipes have no place in a bundle
    }

private:
    [[noreturn]] void fail(int error) const { throw PlatformError::fromErrno(error, m_what); }

    mode_t modeFor(const struct stat &st) const
    {
        const mode_t mode = st.st_mode & 07777;
        return m_rights == CopyRights::applicationSafe ? mode & ~mode_t(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH) : mode;
    }

    static void keepOwner(int fd, const struct stat &st)
    {
        // Only a privileged process can give an item away; anyone else keeps their own.
        [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
    }

    void copyLink(int sourceDir, const char *sourceName, int targetDir, const char *targetName,
                  const struct stat &st)
    {
        // Link texts are at most PATH_MAX - 1 bytes on Linux.
        std::array<char, PATH_MAX + 1> link{};
        const ssize_t length = ::readlinkat(sourceDir, sourceName, link.data(), link.size() - 1);
        if (length < 0)
            fail(errno);
        if (size_t(length) >= link.size() - 1)
            fail(ENAMETOOLONG);
        link[size_t(length)] = '\0';
        if (::symlinkat(link.data(), targetDir, targetName) != 0)
            fail(errno);
        [[maybe_unused]] const int ignored =
            ::fchownat(targetDir, targetName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(targetDir, targetName, times, AT_SYMLINK_NOFOLLOW);
    }

    void copyFile(int sourceDir, const char *sourceName, int targetDir, const char *targetName,
                  const struct stat &st)
    {
        FileDescriptor in(::openat(sourceDir, sourceName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!in.isValid())
            fail(errno);
        FileDescriptor out(::openat(targetDir, targetName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.isValid())
            fail(errno);
        m_buffer.resize(256 * 1024);
        for (;;) {
            const ssize_t got = ::read(in.get(), m_buffer.data(), m_buffer.size());
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t written = ::write(out.get(), m_buffer.data() + done, size_t(got - done));
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    fail(errno);
                }
                done += written;
            }
        }
        keepOwner(out.get(), st);
        // After the owner, which clears set-id bits.
        if (::fchmod(out.get(), modeFor(st)) != 0)
            fail(errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        if (out.close() != 0)
            fail(errno);
    }

    void copyDirectory(int sourceDir, const char *sourceName, int targetDir, const char *targetName,
                       const struct stat &st, int depth)
    {
        FileDescriptor from(::openat(sourceDir, sourceName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.isValid())
            fail(errno);
        // Private until complete; the real mode comes last.
        if (::mkdirat(targetDir, targetName, 0700) != 0)
            fail(errno);
        FileDescriptor to(::openat(targetDir, targetName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!to.isValid())
            fail(errno);

        const int listing = ::dup(from.get());
        if (listing < 0)
            fail(errno);
        DirectoryStream stream{::fdopendir(listing)};
        if (!stream.dir) {
            const int error = errno;
            ::close(listing);
            fail(error);
        }
        for (;;) {
            errno = 0;
            const struct dirent *entry = ::readdir(stream.dir);
            if (!entry) {
                if (errno != 0)
                    fail(errno);
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            copy(from.get(), entry->d_name, to.get(), entry->d_name, depth + 1);
        }
        keepOwner(to.get(), st);
        if (::fchmod(to.get(), modeFor(st)) != 0)
            fail(errno);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(to.get(), times);
    }

    QString m_what;
    CopyRights m_rights;
    std::vector<char> m_buffer;
};

} // namespace

namespace TreeCopy {

void copyTree(const QString &source, const QString &target, const QString &what, CopyRights rights)
{
    Copier copier(what, rights);
    copier.copy(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD,
                QFile::encodeName(target).constData(), 0);
}

CopyRights rightsFor(const QString &target, const QStringList &roots)
{
    const QString path = QDir::cleanPath(target);
    if (path.endsWith(QLatin1String(".app")))
        return CopyRights::applicationSafe;
    for (const QString &root : roots) {
        const QString folder = QDir::cleanPath(root);
        if (path.startsWith(folder + QLatin1Char('/')))
            return CopyRights::applicationSafe;
    }
    return CopyRights::kept;
}

} // namespace TreeCopy
