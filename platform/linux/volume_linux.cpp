/*
 * Answers questions about mounted file systems: which mount holds a path, whether it is read-only,
 * how much room it has and how much a tree would take up there. Mounts come from the kernel's
 * mountinfo table, which parseMountInfo turns into a list that volumeRoot searches for the deepest
 * match. Space and read-only state come from statvfs instead. Nothing is cached, so each call sees
 * the system as it is then, and failed system calls surface as PlatformError, except that an
 * unreadable mount table counts as empty.
 */
#include "platform/volume.h"

#include "platform/platformerror.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fts.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// mountinfo escapes space, tab, newline and backslash as three octal digits.
QString unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // All three digits must lie within the field; otherwise the backslash is kept as it
        // stands. "\040" has the octal value 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray octal = field.mid(i + 1, 3);
            bool ok = false;
            const int value = octal.toInt(&ok, 8);
            if (ok && octal.size() == 3 && value < 256) {
                out.append(char(value));
                // Skips the digits; the loop's own step passes the backslash.
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

bool hasOption(const QByteArray &options, const char *option)
{
    // Compares whole options, so "ro" is not found in "errors=remount-ro".
    return options.split(',').contains(QByteArray(option));
}

} // namespace

namespace Volume {

QList<MountPoint> parseMountInfo(const QByteArray &mountInfo)
{
    QList<MountPoint> mounts;
    for (const QByteArray &line : mountInfo.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        // Six fixed fields come before the optional ones, so the lone "-" is at index 6 or later,
        // and type and source must follow it. In "40 25 8:1 / /data rw shared:9 - ext4 /dev/sda1
        // ro" it is at index 7. This also drops the empty piece after the last newline.
        if (separator < 6 || separator + 2 >= fields.size())
            continue;
        MountPoint mount;
        mount.root = unescape(fields[4]);
        mount.fileSystemType = unescape(fields[separator + 1]);
        mount.source = unescape(fields[separator + 2]);
        const QByteArray superOptions = separator + 3 < fields.size() ? fields[separator + 3] : QByteArray();
        // Either the mount or the file system beneath it can be read-only: the example line above
        // says rw for the mount but ro at its end, and counts as read-only.
        mount.readOnly = hasOption(fields[5], "ro") || hasOption(superOptions, "ro");
        if (!mount.root.startsWith(QLatin1Char('/')))
            continue;
        mounts.append(mount);
    }
    return mounts;
}

QList<MountPoint> mountPoints()
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // With an empty list volumeRoot falls back to "/".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseMountInfo(file.readAll());
}

QString volumeRoot(const QString &path)
{
    char resolved[PATH_MAX];
    // The whole path must exist. Links are resolved first, since a link may lead onto another
    // volume than its text suggests.
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not find the volume of %1").arg(path),
                                       PlatformError::Access::Read);
    const QString real = QFile::decodeName(resolved);
    QString best = QStringLiteral("/");
    for (const MountPoint &mount : mountPoints()) {
        const QString &root = mount.root;
        // The slash keeps /mnt/usb2 out of /mnt/usb. "/" is tested separately because adding a
        // slash to it would give "//".
        const bool contains = real == root || root == QLatin1String("/")
            || real.startsWith(root + QLatin1Char('/'));
        // The longest match is the innermost mount: for /mnt/usb/a, /mnt/usb wins over /mnt and
        // "/".
        if (contains && root.size() >= best.size())
            best = root;
    }
    return best;
}

bool isReadOnly(const QString &path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not examine the volume of %1").arg(path),
                                       PlatformError::Access::Read);
    return info.f_flag & ST_RDONLY;
}

qint64 availableBytes(const QString &path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not examine the volume of %1").arg(path),
                                       PlatformError::Access::Read);
    // Only root may write into the blocks a file system keeps in reserve.
    const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
    // Widened before multiplying, so a narrower block count cannot overflow; a result beyond
    // qint64 is capped below.
    const unsigned long long bytes = static_cast<unsigned long long>(blocks) * info.f_frsize;
    return bytes > static_cast<unsigned long long>(std::numeric_limits<qint64>::max())
        ? std::numeric_limits<qint64>::max()
        : static_cast<qint64>(bytes);
}

qint64 bytesToCopy(const QString &tree, const QString &folder)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not examine the volume of %1").arg(folder),
                                       PlatformError::Access::Read);
    const qint64 block = info.f_frsize > 0 ? qint64(info.f_frsize) : 4096;
    // Rounds up to whole blocks: with 4096, 1 byte takes 4096, 4097 bytes take 8192 and an empty
    // file takes 0.
    const auto blocksFor = [block](qint64 bytes) { return (bytes + block - 1) / block * block; };

    QByteArray root = QFile::encodeName(tree);
    char *roots[] = {root.data(), nullptr};
    // PHYSICAL reports links themselves instead of following them, and NOCHDIR leaves the working
    // directory alone, which the whole process shares.
    FTS *walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(tree),
                                       PlatformError::Access::Read);
    qint64 total = 0;
    int failure = 0;
    QString failedPath;
    while (FTSENT *entry = ::fts_read(walk)) {
        switch (entry->fts_info) {
        case FTS_F:
            // Uses the file's length, not its allocated blocks, so a sparse file counts in full.
            total += blocksFor(entry->fts_statp->st_size);
            break;
        case FTS_D:
            // Each directory is charged one block, on its first visit only.
            total += block;
            break;
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            // The first failure is the one reported; the walk still runs to its end, so it is
            // closed in one place.
            if (!failure) {
                failure = entry->fts_errno;
                failedPath = QFile::decodeName(entry->fts_path);
            }
            break;
        default: // the second visit of a directory, links and other entries: no data blocks
            break;
        }
    }
    // fts_read returns null both at the end and on an error; errno is 0 only at the end.
    if (!failure && errno != 0) {
        failure = errno;
        failedPath = tree;
    }
    ::fts_close(walk);
    if (failure)
        throw PlatformError::fromErrno(failure, QStringLiteral("Could not read %1").arg(failedPath),
                                       PlatformError::Access::Read);
    return total;
}

bool isDiskImage(const MountPoint &mount)
{
    // The disk image tool mounts images through squashfuse, high- or low-level.
    return mount.fileSystemType == QLatin1String("fuse.squashfuse")
        || mount.fileSystemType == QLatin1String("fuse.squashfuse_ll");
}

} // namespace Volume
