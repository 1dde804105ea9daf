/*
 * Builds squashfs images with mksquashfs and finds or clears mounts for tests, with MountGuard
 * relying on isMountPoint() to know when to stop.
 */
#include "tests/support/diskimages.h"

#include "platform/volume.h"

#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>

bool makeSquashfsImage(const QString &folder, const QString &image, const QStringList &options)
{
    QProcess mksquashfs;
    mksquashfs.setProcessChannelMode(QProcess::MergedChannels);
    mksquashfs.start(QStringLiteral("/usr/bin/mksquashfs"),
                     QStringList{folder, image, QStringLiteral("-noappend"), QStringLiteral("-quiet"),
                                 QStringLiteral("-no-progress"), QStringLiteral("-xattrs")}
                         + options);
    if (!mksquashfs.waitForFinished(60000) || mksquashfs.exitStatus() != QProcess::NormalExit
        || mksquashfs.exitCode() != 0) {
        // Both output channels were merged, so this shows what the tool printed on either one.
        ADD_FAILURE() << "mksquashfs failed: " << mksquashfs.readAll().toStdString();
        return false;
    }
    return true;
}

bool isMountPoint(const QString &path)
{
    // Mount roots are compared with the resolved path, so a symlink to a mount counts. A path that
    // does not exist resolves to nothing.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    const QList<Volume::MountPoint> mounts = Volume::mountPoints();
    return std::any_of(mounts.begin(), mounts.end(),
                       [&](const Volume::MountPoint &mount) { return mount.root == canonical; });
}

MountGuard::~MountGuard()
{
    // Checks again before each try and gives up after five, so a stuck mount cannot hang the test.
    for (int attempt = 0; attempt < 5 && isMountPoint(m_path); ++attempt) {
        QProcess::execute(QStringLiteral("/usr/bin/fusermount3"),
                          {QStringLiteral("-u"), QStringLiteral("-z"), m_path});
    }
}
