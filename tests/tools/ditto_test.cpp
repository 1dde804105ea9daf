/*
 * Runs the ditto tool as a separate process and compares what it wrote with its source. The
 * fixture builds a bundle with varied modes, times, links and attributes, and describeTree turns a
 * tree into sorted text lines, so two trees can be compared as lists. The remaining tests cover
 * refusals and the rights a copy must lose: set-id bits, write access for group and others, and
 * attributes outside the "user." names. Those about rights need root and are skipped without it.
 */
#include "tests/support/textmatchers.h"
#include "tests/tools/toolprocess.h"

#include "kit/config/installerconfig.h"
#include "tests/support/diskimages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using ::testing::EndsWith;

QString ditto()
{
    return InstallerConfig::copyToolPath();
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

void writeFile(const QString &path, const QByteArray &content, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    // Closing flushes the content before the mode is set. Writing to a file can clear its set-id
    // bits, so the mode has to come last.
    file.close();
    // chmod is not filtered by the umask, so the file gets exactly `mode`.
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

void makeFolder(const QString &path, mode_t mode)
{
    // Made in two steps because the umask filters the mode given to mkdir; the chmod then sets it
    // exactly, sticky bit included.
    ASSERT_EQ(::mkdir(native(path).constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(native(path).constData(), mode), 0);
}

void setTime(const QString &path, time_t seconds)
{
    // The first entry is the access time, the second the modification time, one second later.
    // Nonzero nanoseconds reveal a copy that keeps whole seconds only. The flag below sets the
    // time of a link itself and not of its target.
    const struct timespec times[2] = {{seconds, 111}, {seconds + 1, 222}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Gives the item's extended attributes as sorted "name=value" pairs, such as "user.corvane=kept",
// or an empty string when there are none or they cannot be listed. The "l" calls read a link's own
// attributes.
QString attributes(const QString &path)
{
    char names[4096];
    const ssize_t size = ::llistxattr(native(path).constData(), names, sizeof names);
    QStringList list;
    // The names lie one after another, each ended by a null, so each step is the name's length
    // plus one. A failed listing returns -1 and the loop never starts.
    for (ssize_t i = 0; i < size; i += ssize_t(qstrlen(names + i)) + 1) {
        char value[4096];
        const ssize_t length = ::lgetxattr(native(path).constData(), names + i, value, sizeof value);
        list << QString::fromUtf8(names + i) + QLatin1Char('=') + QString::fromUtf8(value, std::max<ssize_t>(length, 0));
    }
    // The kernel promises no order for the names; sorting makes equal sets give equal text.
    list.sort();
    return list.join(QLatin1Char(','));
}

QByteArray linkText(const QString &path)
{
    char text[4096];
    const ssize_t length = ::readlink(native(path).constData(), text, sizeof text);
    return QByteArray(text, std::max<ssize_t>(length, 0));
}

// Every item below `root`, one line each: path, type and mode, modification time, link text
// or content digest, extended attributes. Two trees are copies when their lines are equal.
QStringList describeTree(const QString &root)
{
    QStringList lines;
    // QDir::System is needed for dangling links, which Qt would otherwise leave out. Links to
    // folders are listed but not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The iterator yields only what lies below the root, so the root is added by hand; its line
    // starts with an empty path.
    QStringList paths{root};
    while (it.hasNext())
        paths << it.next();
    for (const QString &path : paths) {
        struct stat st {};
        // lstat describes a link itself; stat would describe its target and fail on a dangling
        // one.
        EXPECT_EQ(::lstat(native(path).constData(), &st), 0);
        QString content;
        if (S_ISLNK(st.st_mode)) {
            content = QString::fromUtf8(linkText(path));
        } else if (S_ISREG(st.st_mode)) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                content = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        // For the fixture's program the line starts "/Contents/MacOS/Corvane 100755
        // 1000086401.222", followed by the digest and "[user.corvane=kept]". Paths are cut at the
        // root so that trees in different places compare equal.
        lines << QStringLiteral("%1 %2 %3.%4 %5 [%6]")
                     .arg(path.mid(root.size()))
                     .arg(st.st_mode, 0, 8)
                     .arg(qint64(st.st_mtim.tv_sec))
                     .arg(qint64(st.st_mtim.tv_nsec))
                     .arg(content, attributes(path));
    }
    lines.sort();
    return lines;
}

class DittoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        bundle = m_temp.filePath(QStringLiteral("source/Corvane.app"));
        ASSERT_TRUE(QDir().mkpath(bundle));
        const QString contents = bundle + QStringLiteral("/Contents");
        makeFolder(contents, 0750);
        writeFile(contents + QStringLiteral("/Info.plist"), "<plist/>", 0644);
        makeFolder(contents + QStringLiteral("/MacOS"), 0755);
        writeFile(contents + QStringLiteral("/MacOS/Corvane"), QByteArray(300000, 'x'), 0755);
        // Not every file system takes user attributes. When this fails, the flag stays false and
        // the explicit attribute check is left out. The 4 is the length of "kept" without its
        // null.
        hasAttributes = ::setxattr(native(contents + QStringLiteral("/MacOS/Corvane")).constData(), "user.corvane",
                                   "kept", 4, 0)
            == 0;
        // Links leading out of the bundle are copied as links; what they point at is not copied.
        ASSERT_EQ(::symlink("/etc", native(contents + QStringLiteral("/outside")).constData()), 0);
        ASSERT_EQ(::symlink("../../..", native(contents + QStringLiteral("/up")).constData()), 0);
        ASSERT_EQ(::symlink("missing", native(contents + QStringLiteral("/dangling")).constData()), 0);
        makeFolder(contents + QStringLiteral("/Resources"), 0755);
        writeFile(contents + QStringLiteral("/Resources/read-only.txt"), "fixed", 0444);

        // Times are set once everything exists, since adding an entry changes its folder's
        // modification time. Each item is a day later than the one before, so a mixed-up time
        // shows. The empty last name is the bundle itself.
        time_t when = 1000000000;
        for (const char *item : {"/Contents/Info.plist", "/Contents/MacOS/Corvane", "/Contents/MacOS",
                                 "/Contents/outside", "/Contents/up", "/Contents/dangling",
                                 "/Contents/Resources/read-only.txt", "/Contents/Resources", "/Contents", ""}) {
            setTime(bundle + QLatin1String(item), when);
            when += 86400;
        }
        // Made read-only last: the copy must still fill it.
        ASSERT_EQ(::chmod(native(contents + QStringLiteral("/Resources")).constData(), 0555), 0);
    }

    QTemporaryDir m_temp;
    QString bundle;
    bool hasAttributes = false;
};

TEST_F(DittoTest, CopiesModesTimesLinksAndAttributesIntoNewParents)
{
    // Neither "a" nor "b c" exists yet, so the tool has to create both parents.
    const QString target = m_temp.filePath(QStringLiteral("a/b c/Corvane.app"));
    const ToolRun run = runTool(ditto(), {bundle, target});
    ASSERT_EQ(run.status, 0) << run.standardError.toStdString();
    EXPECT_EQ(describeTree(target), describeTree(bundle));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/Contents/outside")).isSymLink());
    if (hasAttributes) {
        EXPECT_EQ(attributes(target + QStringLiteral("/Contents/MacOS/Corvane")), QStringLiteral("user.corvane=kept"));
    }
}

TEST_F(DittoTest, ReportsAMissingSourceAndCopiesNothing)
{
    const QString missing = m_temp.filePath(QStringLiteral("source/Missing.app"));
    const QString target = m_temp.filePath(QStringLiteral("target/Missing.app"));
    const ToolRun run = runTool(ditto(), {missing, target});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, QStringLiteral("ditto: %1: No such file or directory\n").arg(missing));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(DittoTest, RefusesATreeDeeperThanItWalks)
{
    QString path = bundle + QStringLiteral("/Contents/deep");
    // 300 levels add 600 characters, which keeps the path within the system's length limit: depth
    // is what stops the tool.
    for (int level = 0; level < 300; ++level)
        path += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(path));
    const ToolRun run = runTool(ditto(), {bundle, m_temp.filePath(QStringLiteral("target/Corvane.app"))});
    EXPECT_EQ(run.status, 1);
    // The system's ELOOP text is reused for excessive depth, though no link loop is involved. Only
    // the end is matched because the message begins with more than this text.
    EXPECT_THAT(run.standardError, Text(EndsWith(": Too many levels of symbolic links\n")));
}

TEST_F(DittoTest, DropsSetIdBitsOfAnotherOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file another owner";
    const QString tool = bundle + QStringLiteral("/Contents/MacOS/helper");
    writeFile(tool, "#!/bin/sh\n", 06755);
    ASSERT_EQ(::chown(native(tool).constData(), 12345, 12345), 0);
    // Changing the owner of an executable clears its set-id bits on Linux, so they have to be set
    // again.
    ASSERT_EQ(::chmod(native(tool).constData(), 06755), 0);

    const QString target = m_temp.filePath(QStringLiteral("target/Corvane.app"));
    ASSERT_EQ(runTool(ditto(), {bundle, target}).status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(native(target + QStringLiteral("/Contents/MacOS/helper")).constData(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 06755 must
    // have become 0755.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// What an image can carry that must never reach an application folder: set-id programs and
// world-writable items owned by root, and attributes that grant rights.
TEST(DittoOutOfAnImage, LeavesRightsOfTheImageBehind)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, as the installer has when it copies into a root-owned folder";
    QTemporaryDir temp;
    const QString content = temp.filePath(QStringLiteral("content"));
    const QString programs = content + QStringLiteral("/Corvane.app/Contents/MacOS");
    ASSERT_TRUE(QDir().mkpath(programs));
    struct Row {
        const char *name;
        mode_t mode;
        mode_t copied;
    };
    // The copied mode is the original without the set-id bits and without write for group and
    // others: 02775 loses 02000 and 0020 and becomes 0755, while 0750 has nothing to lose.
    const Row rows[] = {
        {"set-user-id", 04755, 0755},
        {"set-user-and-group-id", 06755, 0755},
        {"writable by all", 0777, 0755},
        {"set-group-id, group-writable", 02775, 0755},
        {"plain", 0750, 0750},
    };
    for (const Row &row : rows)
        writeFile(programs + QLatin1Char('/') + QLatin1String(row.name), "#!/bin/sh\n", row.mode);
    const QString open = content + QStringLiteral("/Corvane.app/Contents/Open");
    makeFolder(open, 01777);
    const QByteArray program = native(programs + QStringLiteral("/plain"));
    // Writing "trusted." names needs special privilege that even root may lack in a container. If
    // one call fails, the rest are not tried and the attribute check at the end is skipped.
    const bool hasAttributes = ::setxattr(program.constData(), "user.kept", "1", 1, 0) == 0
        && ::setxattr(program.constData(), "trusted.granted", "1", 1, 0) == 0
        && ::setxattr(program.constData(), "security.granted", "1", 1, 0) == 0;

    const QString image = temp.filePath(QStringLiteral("image.squashfs"));
    // The option makes root the owner of everything in the image, which the check of st_uid below
    // confirms.
    ASSERT_TRUE(makeSquashfsImage(content, image, {QStringLiteral("-all-root")}));
    const QString mountPoint = temp.filePath(QStringLiteral("mount"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    MountGuard guard(mountPoint);
    const ToolRun attached = runTool(InstallerConfig::diskImageToolPath(),
                                     {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                                      QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"), mountPoint, image});
    ASSERT_EQ(attached.status, 0) << attached.standardError.toStdString();

    const QString target = temp.filePath(QStringLiteral("Applications/Corvane.app"));
    const ToolRun run = runTool(ditto(), {mountPoint + QStringLiteral("/Corvane.app"), target});
    ASSERT_EQ(run.status, 0) << run.standardError.toStdString();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = target + QStringLiteral("/Contents/MacOS/") + QLatin1String(row.name);
        struct stat original {};
        // Looks at the mounted original first. If building or mounting had already dropped the
        // bits, the copy would pass without having been tested.
        ASSERT_EQ(::stat(native(mountPoint + QStringLiteral("/Corvane.app/Contents/MacOS/") + QLatin1String(row.name)).constData(),
                         &original), 0);
        EXPECT_EQ(original.st_mode & 07777, row.mode); // the image carried them
        EXPECT_EQ(original.st_uid, 0u);
        struct stat st {};
        ASSERT_EQ(::stat(native(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, row.copied);
    }
    struct stat folder {};
    ASSERT_EQ(::stat(native(target + QStringLiteral("/Contents/Open")).constData(), &folder), 0);
    // 01777 becomes 01755: a folder keeps its sticky bit and loses write for group and others.
    EXPECT_EQ(folder.st_mode & 07777, 01755u);
    if (hasAttributes) {
        // Run as root, attributes() would also list the "trusted." name, so its absence here shows
        // that it was not copied.
        EXPECT_EQ(attributes(target + QStringLiteral("/Contents/MacOS/plain")), QStringLiteral("user.kept=1"));
    }
}

} // namespace
