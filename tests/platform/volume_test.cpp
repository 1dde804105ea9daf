#include "platform/platformerror.h"
#include "platform/volume.h"

#include "tests/support/matchers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Volume, ParsesMountInfoRows)
{
    const QByteArray info =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
        "46 22 0:41 / /tmp/with\\040space ro,nosuid,nodev,relatime - fuse.squashfuse /tmp/a\\134b.img ro,user_id=0\n"
        "47 22 0:42 / /mnt/sb rw,relatime - squashfs /dev/loop0 ro\n"
        "garbage line\n"
        "48 22 0:43 / /no/separator rw\n"
        "\n";
    const QList<Volume::MountPoint> mounts = Volume::parseMountInfo(info);
    ASSERT_EQ(mounts.size(), 3);
    EXPECT_EQ(mounts[0].root, QStringLiteral("/"));
    EXPECT_EQ(mounts[0].fileSystemType, QStringLiteral("ext4"));
    EXPECT_FALSE(mounts[0].readOnly); // "remount-ro" is not "ro"
    EXPECT_EQ(mounts[1].root, QStringLiteral("/tmp/with space"));
    EXPECT_EQ(mounts[1].source, QStringLiteral("/tmp/a\\b.img"));
    EXPECT_TRUE(mounts[1].readOnly);
    EXPECT_TRUE(mounts[2].readOnly); // read-only file system under a read-write mount
}

TEST(Volume, RootAndFlagOfRealPaths)
{
    QTemporaryDir dir;
    const QString root = Volume::volumeRoot(dir.path());
    EXPECT_TRUE(dir.path().startsWith(root));
    EXPECT_EQ(Volume::volumeRoot(QStringLiteral("/proc/self")), QStringLiteral("/proc"));
    EXPECT_FALSE(Volume::isReadOnly(dir.path()));
    EXPECT_GT(Volume::availableBytes(dir.path()), 0);
    EXPECT_THROW(Volume::availableBytes(dir.path() + QStringLiteral("/missing")), PlatformError);
    EXPECT_PLATFORM_ERROR(Volume::volumeRoot(dir.path() + QStringLiteral("/missing")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

} // namespace
