/*
 * Reads and builds folder trees through open descriptors instead of full paths, so that links
 * inside a tree are not followed. A Folder holds the root's descriptor, and items below it are
 * reached one path component at a time with openat. File wraps one descriptor for reading, writing
 * and copying, and walk() hands each item of a tree to a visitor. Folder's create calls don't make
 * missing parents, so a folder must exist before its contents are made. System errors are thrown
 * as PlatformError with the caller's description.
 */
#include "platform/deltatree.h"

#include "platform/linux/filefacts.h"
#include "platform/linux/posix/writeall.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace DeltaTree {

namespace {

int fdOf(qintptr handle)
{
    // Handles are stored as qintptr but come from int descriptors, so the narrowing loses nothing.
    return int(handle);
}

// Opens `path` below the folder `root`, following no link on the way or at the end.
UniqueFd openBeneath(int root, QByteArrayView path, int flags, const QString &what)
{
    // Owns the folder `at` refers to once the first component is passed; `root` itself stays the
    // caller's. For "a/b/c", a is opened from the root, b from a, and c from b with `flags`.
    UniqueFd folder;
    int at = root;
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf('/', start);
        if (slash < 0)
            break;
        const QByteArray name = path.sliced(start, slash - start).toByteArray();
        // O_NOFOLLOW guards just the last component of a path, which is why each one is opened by
        // itself.
        UniqueFd next(::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isValid())
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        folder = std::move(next);
        at = folder.get();
        start = slash + 1;
    }
    // What follows the last slash, or the whole path without one. An empty name makes openat fail
    // with ENOENT.
    const QByteArray name = path.sliced(start).toByteArray();
    UniqueFd fd(::openat(at, name.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
    // The access mode in `flags` decides whether the failure is reported as one of reading or
    // writing.
    if (!fd.isValid())
        throw PlatformError::fromErrno(errno, what, (flags & O_ACCMODE) == O_RDONLY ? PlatformError::Access::Read
                                                                                   : PlatformError::Access::Write);
    return fd;
}

UniqueFd openFolder(const QString &path)
{
    // A link at the end of the path is refused, but links in the folders above it are followed.
    UniqueFd fd(::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(path), PlatformError::Access::Read);
    return fd;
}

// The folder that holds `path` below `root` (opened when it is not the root itself), and
// the item's own name.
struct Parent {
    UniqueFd opened;
    // Borrowed from `opened` or from the root, so it is valid only while that one stays open.
    int fd;
    QByteArray name;
};

Parent parentOf(int root, QByteArrayView path, const QString &what)
{
    // "a/b/c" gives the opened folder a/b and the name c; "c" gives the root's own descriptor and
    // the name c.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return Parent{UniqueFd(), root, path.toByteArray()};
    UniqueFd opened = openBeneath(root, path.first(slash), O_RDONLY | O_DIRECTORY, what);
    // Read before the move below, which leaves `opened` without its descriptor.
    const int fd = opened.get();
    return Parent{std::move(opened), fd, path.sliced(slash + 1).toByteArray()};
}

struct DirCloser {
    // closedir also closes the descriptor that was given to fdopendir.
    void operator()(DIR *dir) const { ::closedir(dir); }
};

// Visits a tree depth first, in the order readdir gives within each folder. One descriptor pair
// stays open per level of depth.
class Walker
{
public:
    Walker(QString root, const std::function<void(const Item &, File *)> &visit)
        : m_root(std::move(root))
        , m_visit(visit)
    {
    }

    void walk(int folder, const QByteArray &prefix)
    {
        // The directory stream takes over its descriptor and closes it, so it gets a duplicate and
        // the caller keeps `folder`.
        const int copy = ::dup(folder);
        if (copy < 0)
            throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
        // When fdopendir fails it has not taken the duplicate, which must be closed here.
        if (!dir) {
            ::close(copy);
            throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
        }
        for (;;) {
            // readdir returns null both at the end and on failure; only a changed errno tells them
            // apart.
            errno = 0;
            const dirent *entry = ::readdir(dir.get());
            if (!entry) {
                if (errno != 0)
                    throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
                return;
            }
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Paths are relative to the root: "b" inside "a" becomes "a/b", with no leading slash.
            add(folder, name, prefix.isEmpty() ? name : prefix + '/' + name);
        }
    }

private:
    void add(int folder, const QByteArray &name, const QByteArray &path)
    {
        struct stat facts;
        if (::fstatat(folder, name.constData(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
        Item item;
        item.path = path;
        if (S_ISDIR(facts.st_mode)) {
            item.kind = Kind::folder;
            // The folder is reported before its contents, so a visitor that copies can create it
            // first.
            m_visit(item, nullptr);
            // If the folder was swapped for a link since fstatat, this open fails instead of
            // leaving the tree.
            UniqueFd child(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isValid())
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            walk(child.get(), path);
        } else if (S_ISREG(facts.st_mode)) {
            item.kind = Kind::file;
            // The owner's execute bit alone decides; those of group and others are ignored.
            item.executable = (facts.st_mode & S_IXUSR) != 0;
            const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            // Closes the descriptor after the visit, unless the visitor moved the File elsewhere.
            File file(fd);
            m_visit(item, &file);
        } else if (S_ISLNK(facts.st_mode)) {
            item.kind = Kind::link;
            item.linkTarget = readLink(folder, name, path, facts.st_size);
            m_visit(item, nullptr);
        } else {
            // Sockets, devices and pipes are never opened; the visitor gets them with the default
            // kind and decides.
            m_visit(item, nullptr);
        }
    }

    QByteArray readLink(int folder, const QByteArray &name, const QByteArray &path, off_t size)
    {
        // One byte more than the expected length, and at least 256, so that a complete target
        // leaves room to spare. A size of 300 gives 301 bytes.
        QByteArray target(qsizetype(std::max<off_t>(size, 255)) + 1, Qt::Uninitialized);
        for (;;) {
            const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            // readlinkat cuts a long target without an error, so a full buffer may mean a cut one
            // and is doubled for another try.
            if (n < target.size()) {
                target.resize(n);
                return target;
            }
            target.resize(target.size() * 2);
        }
    }

    QString describe(const QByteArray &path) const
    {
        return path.isEmpty() ? m_root : m_root + u'/' + QString::fromUtf8(path);
    }

    QString m_root;
    // A reference, so the visitor must outlive the Walker.
    const std::function<void(const Item &, File *)> &m_visit;
};

} // namespace

File::~File()
{
    // -1 marks a File without a descriptor, as left by a move or by close().
    if (m_handle >= 0)
        ::close(fdOf(m_handle));
}

File::File(File &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1))
{
}

File &File::operator=(File &&other) noexcept
{
    // Without this test, assigning a File to itself would close its own descriptor.
    if (this != &other) {
        if (m_handle >= 0)
            ::close(fdOf(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

File File::open(const QString &path, const QString &what)
{
    // Unlike Folder::openFile, this follows links, also at the end of the path.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
    return File(fd);
}

File::Facts File::facts(const QString &what) const
{
    struct stat facts;
    if (::fstat(fdOf(m_handle), &facts) != 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
    // Taken from the open descriptor, so the facts belong to this very file even if its path now
    // names another.
    return Facts{S_ISREG(facts.st_mode), quint64(facts.st_size)};
}

void File::readAll(const QString &what, const std::function<void(QByteArrayView)> &chunk)
{
    // Reused for each chunk: the view passed to `chunk` holds just until that call returns.
    // Reading starts at the file's current position.
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(fdOf(m_handle), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        if (n == 0)
            return;
        chunk(QByteArrayView(buffer.constData(), n));
    }
}

quint64 File::read(quint64 size, const QString &what, const std::function<void(QByteArrayView)> &chunk)
{
    // No larger than needed for a small `size`; a size of 0 reads nothing and returns 0.
    QByteArray buffer(qsizetype(std::min<quint64>(size, chunkSize)), Qt::Uninitialized);
    quint64 done = 0;
    while (done < size) {
        const ssize_t n = ::read(fdOf(m_handle), buffer.data(), size_t(std::min<quint64>(size - done, quint64(buffer.size()))));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        // The file ended early. The caller sees this by a result smaller than `size`.
        if (n == 0)
            break;
        done += quint64(n);
        chunk(QByteArrayView(buffer.constData(), n));
    }
    return done;
}

void File::write(QByteArrayView bytes, const QString &what)
{
    // A count short of the full length means that a write failed.
    if (writeAll(fdOf(m_handle), bytes.data(), size_t(bytes.size())) != size_t(bytes.size()))
        throw PlatformError::fromErrno(errno, what);
}

std::optional<quint64> File::copyFrom(File &source, quint64 limit, const QString &what)
{
    quint64 copied = 0;
    for (;;) {
        // At most 1 GiB per call: a limit of 2.5 GiB takes at least three calls, the last for 0.5
        // GiB. The loop ends when nothing of the limit is left.
        const quint64 wanted = std::min<quint64>(limit - copied, quint64(1) << 30);
        if (wanted == 0)
            break;
        // Null offsets make the kernel use and advance both files' own positions.
        const ssize_t n = ::copy_file_range(fdOf(source.m_handle), nullptr, fdOf(m_handle), nullptr, size_t(wanted), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The kernel or file system can't copy this way. Nothing has been written yet, so the
        // caller can still copy by reading and writing; after a partial copy the same errors are
        // thrown.
        if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
            return std::nullopt;
        if (n < 0)
            throw PlatformError::fromErrno(errno, what);
        if (n == 0)
            break;
        copied += quint64(n);
    }
    return copied;
}

void File::close(const QString &what)
{
    // Some file systems report a failed write only on close, so the result counts. The handle is
    // cleared first, which keeps the destructor from closing the number again after a throw.
    if (::close(fdOf(std::exchange(m_handle, -1))) != 0)
        throw PlatformError::fromErrno(errno, what);
}

Folder::~Folder()
{
    if (m_handle >= 0)
        ::close(fdOf(m_handle));
}

Folder::Folder(Folder &&other) noexcept
    : m_handle(std::exchange(other.m_handle, -1))
{
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        if (m_handle >= 0)
            ::close(fdOf(m_handle));
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

Folder Folder::open(const QString &path)
{
    // release() hands the descriptor over, so that just the Folder closes it.
    return Folder(openFolder(path).release());
}

Folder Folder::create(const QString &path)
{
    const QString what = QStringLiteral("Could not create %1").arg(path);
    // Fails when the path exists, so the rmdir below can remove no folder but the one made here.
    if (::mkdir(native(path).constData(), 0700) != 0)
        throw PlatformError::fromErrno(errno, what);
    try {
        // The umask limits the mode given to mkdir but not that of chmod, so the folder ends up
        // with exactly 0755.
        if (::chmod(native(path).constData(), 0755) != 0)
            throw PlatformError::fromErrno(errno, what);
        return open(path);
    } catch (...) {
        ::rmdir(native(path).constData());
        throw;
    }
}

File Folder::openFile(QByteArrayView path, const QString &what) const
{
    return File(openBeneath(fdOf(m_handle), path, O_RDONLY, what).release());
}

File Folder::createFile(QByteArrayView path, bool executable, const QString &what) const
{
    const Parent parent = parentOf(fdOf(m_handle), path, what);
    // O_EXCL refuses a name that is already there, link or not. The file starts private, and
    // fchmod then sets the final mode regardless of the umask.
    UniqueFd file(::openat(parent.fd, parent.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isValid() || ::fchmod(file.get(), executable ? 0755 : 0644) != 0)
        throw PlatformError::fromErrno(errno, what);
    return File(file.release());
}

void Folder::createFolder(QByteArrayView path, const QString &what) const
{
    const Parent parent = parentOf(fdOf(m_handle), path, what);
    // An existing folder is an error too. The second call sets the exact mode, as in create().
    if (::mkdirat(parent.fd, parent.name.constData(), 0700) != 0 || ::fchmodat(parent.fd, parent.name.constData(), 0755, 0) != 0)
        throw PlatformError::fromErrno(errno, what);
}

void Folder::createLink(QByteArrayView path, const QByteArray &target, const QString &what) const
{
    const Parent parent = parentOf(fdOf(m_handle), path, what);
    // The target is stored as given; it is not resolved and need not exist.
    if (::symlinkat(target.constData(), parent.fd, parent.name.constData()) != 0)
        throw PlatformError::fromErrno(errno, what);
}

void walk(const QString &root, const std::function<void(const Item &item, File *file)> &visit)
{
    const UniqueFd folder = openFolder(root);
    // The empty prefix stands for the root, which is itself not reported to the visitor.
    Walker(root, visit).walk(folder.get(), QByteArray());
}

} // namespace DeltaTree
