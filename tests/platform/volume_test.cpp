/*
 * Checks the parsing of the mount table and the answers about real paths: the root of their
 * volume, whether it is read-only, its free bytes and the space a copy would take. The parser gets
 * literal rows and so does not depend on the machine. The other tests work in a temporary
 * directory and expect /proc to be mounted. Paths that do not exist must end in an exception, not
 * in a zero or an empty value.
 */
#include "platform/platformerror.h"
#include "platform/volume.h"

#include "tests/support/matchers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include <sys/statvfs.h>

namespace {

using ::testing::StartsWith;

// What a parsed row holds, comparable and printable.
using Fields = std::tuple<QString, QString, QString, bool>;

// The order must match the alias above. The first three fields are all strings, so swapping two of
// them would still compile.
Fields fields(const Volume::MountPoint &mount)
{
    return {mount.root, mount.fileSystemType, mount.source, mount.readOnly};
}

TEST(Volume, ParsesMountInfoRows)
{
    struct Row {
        const char *name;
        QByteArray line;
        std::optional<Fields> parsed; // nothing: skipped
    };
    // The options before " - " belong to the mount, those at the end of the row to the file
    // system, and "ro" as a whole item in either list makes the row read-only. Only the first row
    // has an optional field, "shared:1", so the separator is not at a fixed place. Blank and
    // backslash are written as the octal escapes \040 and \134; the second backslash in the
    // literals is C++ syntax.
    const Row rows[] = {
        {"\"remount-ro\" is not \"ro\"", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro",
         Fields{QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/sda1"), false}},
        {"escaped blank and backslash, read-only mount",
         "46 22 0:41 / /tmp/with\\040space ro,nosuid,nodev,relatime - fuse.squashfuse /tmp/a\\134b.img ro,user_id=0",
         Fields{QStringLiteral("/tmp/with space"), QStringLiteral("fuse.squashfuse"), QStringLiteral("/tmp/a\\b.img"), true}},
        {"read-only file system under a read-write mount", "47 22 0:42 / /mnt/sb rw,relatime - squashfs /dev/loop0 ro",
         Fields{QStringLiteral("/mnt/sb"), QStringLiteral("squashfs"), QStringLiteral("/dev/loop0"), true}},
        {"garbage", "garbage line", std::nullopt},
        {"no separator", "48 22 0:43 / /no/separator rw", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // Collects the lines and what is expected of them for a second pass after the loop: six lines
    // go in and three mounts must come out.
    QByteArray info;
    QList<Fields> expected;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QList<Fields> parsed;
        for (const Volume::MountPoint &mount : Volume::parseMountInfo(row.line + '\n'))
            parsed << fields(mount);
        EXPECT_EQ(parsed, row.parsed ? QList<Fields>{*row.parsed} : QList<Fields>{});
        info += row.line + '\n';
        if (row.parsed)
            expected << *row.parsed;
    }
    // Together, in order.
    QList<Fields> parsed;
    for (const Volume::MountPoint &mount : Volume::parseMountInfo(info))
        parsed << fields(mount);
    EXPECT_EQ(parsed, expected);
}

TEST(Volume, RootAndFlagOfRealPaths)
{
    QTemporaryDir dir;
    // The root depends on the machine, for example "/" or "/tmp", so it only has to be a beginning
    // of the path. /proc is a mount of its own and allows an exact check.
    const QString root = Volume::volumeRoot(dir.path());
    EXPECT_THAT(dir.path(), Text(StartsWith(root.toStdString())));
    EXPECT_EQ(Volume::volumeRoot(QStringLiteral("/proc/self")), QStringLiteral("/proc"));
    EXPECT_FALSE(Volume::isReadOnly(dir.path()));
    EXPECT_GT(Volume::availableBytes(dir.path()), 0);
    EXPECT_THROW(Volume::availableBytes(dir.path() + QStringLiteral("/missing")), PlatformError);
    EXPECT_PLATFORM_ERROR(Volume::volumeRoot(dir.path() + QStringLiteral("/missing")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

TEST(Volume, BytesToCopyRoundsFilesToTheBlocksOfTheDestinationAndFollowsNoLink)
{
    QTemporaryDir dir;
    struct statvfs info {};
    ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &info), 0);
    // The sizes below are given in this unit, so the expected sum holds whatever the block size
    // is.
    const qint64 block = qint64(info.f_frsize);
    const QString tree = dir.filePath(QStringLiteral("Corvane.app"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/Contents")));
    const auto write = [&](const char *name, qint64 size) {
        QFile file(tree + QStringLiteral("/Contents/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    };
    write("empty", 0);
    write("one byte", 1);
    // With blocks of 4096 bytes, 4096 bytes take one block and 4097 take two.
    write("one block", block);
    write("a block and a byte", block + 1);
    // A link to a large file takes no data blocks of its own.
    write("large", 8 * block);
    ASSERT_TRUE(QFile::link(tree + QStringLiteral("/Contents/large"), tree + QStringLiteral("/link")));
    // This link points to a directory outside the tree; following it would add all of /usr to the
    // sum.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr"), tree + QStringLiteral("/Contents/usr")));

    // Two directories, then 0 + 1 + 1 + 2 + 8 blocks of files.
    EXPECT_EQ(Volume::bytesToCopy(tree, dir.path()), (2 + 12) * block);
    // Both paths have to exist: the first is measured, the second supplies the block size.
    EXPECT_THROW(Volume::bytesToCopy(dir.filePath(QStringLiteral("missing")), dir.path()), PlatformError);
    EXPECT_THROW(Volume::bytesToCopy(tree, dir.filePath(QStringLiteral("missing"))), PlatformError);
}

} // namespace
