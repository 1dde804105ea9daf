/*
 * Runs the hdiutil tool as a separate process to attach, list and detach real squashfs images. The
 * attach and detach helpers fix the argument order, and attachedImages parses the tool's property
 * list into a map, so a test can compare what the tool reports with what is mounted. Mounts
 * outlive the process that made them, so each test that attaches an image also holds a MountGuard
 * for the mount point. The failure tables check both the exit status and the wording, as the
 * reason appears only in the error text.
 */
#include "tests/support/textmatchers.h"
#include "tests/support/diskimages.h"
#include "tests/tools/toolprocess.h"

#include "kit/config/installerconfig.h"
#include "platform/plist/propertylist.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

QString hdiutil()
{
    return InstallerConfig::diskImageToolPath();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

ToolRun attach(const QString &mountPoint, const QString &image)
{
    return runTool(hdiutil(), {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                               QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"), mountPoint, image});
}

ToolRun detach(const QString &mountPoint)
{
    return runTool(hdiutil(), {QStringLiteral("detach"), mountPoint, QStringLiteral("-quiet")});
}

// Mount point -> image path, as "info -plist" lists them.
QMap<QString, QString> attachedImages()
{
    const ToolRun info = runTool(hdiutil(), {QStringLiteral("info"), QStringLiteral("-plist")});
    // These are EXPECTs because a fatal ASSERT cannot be used in a function that returns a value;
    // an unreadable list therefore records a failure and gives an empty map.
    EXPECT_EQ(info.status, 0) << info.standardError.toStdString();
    const auto document = propertyListFromData(info.standardOutput);
    EXPECT_TRUE(document.has_value());
    QMap<QString, QString> images;
    if (!document)
        return images;
    // Each image holds a list of entities and each entity its own mount point, so an image
    // attached in several places gives several entries with the same path. An absent key reads as
    // an empty list or string.
    for (const QVariant &image : document->toMap().value(QStringLiteral("images")).toList()) {
        const QVariantMap map = image.toMap();
        for (const QVariant &entity : map.value(QStringLiteral("system-entities")).toList())
            images.insert(entity.toMap().value(QStringLiteral("mount-point")).toString(),
                          map.value(QStringLiteral("image-path")).toString());
    }
    return images;
}

// A folder whose name needs escaping everywhere (blank, comma, backslash), holding a real image.
class HdiutilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // The name holds a single backslash; the second one is C++ escaping.
        folder = m_temp.filePath(QStringLiteral("disk images, a\\b"));
        writeFile(folder + QStringLiteral("/content/Corvane.app/Contents/Info.plist"), "<plist/>");
        // Incompressible, so half of the image is short of what its header announces.
        QByteArray noise(256 * 1024, Qt::Uninitialized);
        // 262144 bytes filled as 65536 whole words; the size must stay a multiple of 4 for the
        // buffer to be filled to its end.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        writeFile(folder + QStringLiteral("/content/Corvane.app/Contents/Resources/noise"), noise);
        image = folder + QStringLiteral("/Corvane 1,0.sqsh");
        ASSERT_TRUE(makeSquashfsImage(folder + QStringLiteral("/content"), image));
        mountPoint = folder + QStringLiteral("/mount point");
        // The tool does not create the mount point: attaching to a missing folder is an error, as
        // a row further down shows.
        ASSERT_TRUE(QDir().mkpath(mountPoint));
    }

    QTemporaryDir m_temp;
    QString folder;
    QString image;
    QString mountPoint;
};

TEST_F(HdiutilTest, AttachesReadOnlyListsTheImageAndDetaches)
{
    MountGuard guard(mountPoint);
    const ToolRun attached = attach(mountPoint, image);
    ASSERT_EQ(attached.status, 0) << attached.standardError.toStdString();
    EXPECT_TRUE(isMountPoint(mountPoint));

    QFile info(mountPoint + QStringLiteral("/Corvane.app/Contents/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_EQ(info.readAll(), "<plist/>");
    // Closed before the detach, so that this test covers the ordinary case; a later one covers a
    // file still in use.
    info.close();

    struct statvfs volume {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &volume), 0);
    // Besides being read-only, the mount must ignore set-id bits and device nodes, so that a
    // program or device inside an image brings no rights with it.
    EXPECT_TRUE(volume.f_flag & ST_RDONLY);
    EXPECT_TRUE(volume.f_flag & ST_NOSUID);
    EXPECT_TRUE(volume.f_flag & ST_NODEV);

    // The tool lists resolved paths, while the temporary folder may be reached through a link, so
    // both sides are compared in canonical form.
    const QString canonicalMount = QFileInfo(mountPoint).canonicalFilePath();
    EXPECT_EQ(attachedImages().value(canonicalMount), QFileInfo(image).canonicalFilePath());

    const ToolRun detached = detach(mountPoint);
    EXPECT_EQ(detached.status, 0) << detached.standardError.toStdString();
    EXPECT_FALSE(isMountPoint(mountPoint));
    EXPECT_FALSE(attachedImages().contains(canonicalMount));
}

TEST_F(HdiutilTest, AttachRefusesWhatItCannotMount)
{
    const QString busy = folder + QStringLiteral("/busy");
    ASSERT_TRUE(QDir().mkpath(busy));
    MountGuard busyGuard(busy);
    // Occupies this folder for the whole loop. The same image serves the later rows, so their
    // refusal comes from the mount point and not from the file.
    ASSERT_EQ(attach(busy, image).status, 0);

    writeFile(folder + QStringLiteral("/noise.sqsh"), QByteArray(4096, '\x5a'));
    QFile whole(image);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    // The first half keeps the header, which announces more bytes than the file now has; the tool
    // must notice this before mounting.
    writeFile(folder + QStringLiteral("/truncated.sqsh"), whole.read(whole.size() / 2));

    struct Row {
        const char *name;
        QString image;
        QString mountPoint;
        const char *reason;
    };
    const Row rows[] = {
        {"missing image", folder + QStringLiteral("/missing.sqsh"), mountPoint, "No such file or directory"},
        {"not an image", folder + QStringLiteral("/noise.sqsh"), mountPoint, "not a recognized disk image"},
        {"truncated image", folder + QStringLiteral("/truncated.sqsh"), mountPoint, "truncated"},
        {"folder as image", folder + QStringLiteral("/content"), mountPoint, "not a disk image file"},
        {"missing mount point", image, folder + QStringLiteral("/nowhere"), "No such file or directory"},
        {"busy mount point", image, busy, "is busy"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The busy folder already has a guard and must stay mounted for the check after the loop,
        // so its row is given no path to guard.
        MountGuard guard(row.mountPoint == busy ? QString() : row.mountPoint);
        const ToolRun run = attach(row.mountPoint, row.image);
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.standardError, Text(AllOf(StartsWith("hdiutil: attach failed - "), HasSubstr(row.reason))));
        // The busy folder is a mount point before and after the refused call, so this check
        // applies to the other rows only.
        if (row.mountPoint != busy) {
            EXPECT_FALSE(isMountPoint(row.mountPoint));
        }
    }
    // The refused second attach must not have disturbed the first one or its entry in the list.
    EXPECT_EQ(attachedImages().value(QFileInfo(busy).canonicalFilePath()), QFileInfo(image).canonicalFilePath());
}

TEST_F(HdiutilTest, DetachesABusyImageLazily)
{
    MountGuard guard(mountPoint);
    ASSERT_EQ(attach(mountPoint, image).status, 0);
    // An open file makes an ordinary unmount fail as busy; the detach must succeed all the same.
    QFile held(mountPoint + QStringLiteral("/Corvane.app/Contents/Info.plist"));
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));

    const ToolRun detached = detach(mountPoint);
    EXPECT_EQ(detached.status, 0) << detached.standardError.toStdString();
    // The folder is free at once, even though the file system itself lives on until the last open
    // file is closed.
    EXPECT_FALSE(isMountPoint(mountPoint));
    EXPECT_EQ(held.readAll(), "<plist/>"); // the open file keeps working until it is closed
}

TEST_F(HdiutilTest, DetachRefusesWhatIsNotAnAttachedImage)
{
    struct Row {
        const char *name;
        QString mountPoint;
        const char *reason;
    };
    // The last row is a mount point but not one made from an image, so the tool has to check what
    // is mounted and not just that something is.
    const Row rows[] = {
        {"plain folder", mountPoint, "is not an attached disk image"},
        {"missing folder", folder + QStringLiteral("/nowhere"), "No such file or directory"},
        {"another file system", QStringLiteral("/"), "is not an attached disk image"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ToolRun run = detach(row.mountPoint);
        EXPECT_NE(run.status, 0);
        EXPECT_THAT(run.standardError, Text(AllOf(StartsWith("hdiutil: detach failed - "), HasSubstr(row.reason))));
    }
}

} // namespace
