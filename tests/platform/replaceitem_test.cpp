/*
 * Checks how items are told apart, replaced, moved and copied on real files in temporary folders.
 * Most tests build a small bundle, take a snapshot of it, run one FileManager or TreeCopy
 * operation and compare snapshots, so lost modes, times or contents show up as a difference.
 * Failures are held to the same standard: the error must carry the right code, and source and
 * destination must be as they were. Moves between volumes use a small tmpfs mount and are skipped
 * where it cannot be mounted.
 */
#include "platform/filemanager.h"
#include "platform/linux/treecopy_linux.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/scratchmount.h"
#include "tests/support/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Creates missing parent folders first, as QFile does not. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// The names in a folder, hidden ones included.
QStringList entries(const QString &folder)
{
    // System is needed for dangling links and special files, which QDir otherwise leaves out.
    // Sorting by name gives the lists a fixed order to compare against.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every entry below `root`: a copy must keep modes and times as well as contents.
TreeSnapshot snapshot(const QString &root)
{
    return snapshotTree(root, {.times = true});
}

// A small bundle with what a copy must keep: an executable, a private file, a relative link,
// an empty folder and old times.
void makeBundle(const QString &path, const QByteArray &tag)
{
    writeFile(path + QStringLiteral("/Contents/Info.plist"), "info " + tag);
    writeFile(path + QStringLiteral("/Contents/MacOS/Corvane"), "#!/bin/sh\necho " + tag + '\n');
    writeFile(path + QStringLiteral("/Contents/Resources/secret"), "secret " + tag);
    QDir().mkpath(path + QStringLiteral("/Contents/Empty"));
    // The link text is stored as given and resolves from Contents, so it still works after the
    // bundle has moved.
    QFile::link(QStringLiteral("MacOS/Corvane"), path + QStringLiteral("/Contents/Current"));
    ::chmod(QFile::encodeName(path + QStringLiteral("/Contents/MacOS/Corvane")).constData(), 0755);
    ::chmod(QFile::encodeName(path + QStringLiteral("/Contents/Resources/secret")).constData(), 0600);
    // Times come last, because creating an entry sets the modification time of its folder.
    // lutimes() marks the link itself instead of the program it points to. A copy that stamped the
    // current time would differ from 1000000000 at once.
    const struct timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const char *name : {"/Contents/MacOS/Corvane", "/Contents/Empty", "/Contents/Current", "/Contents", ""})
        ::lutimes(QFile::encodeName(path + QLatin1String(name)).constData(), old);
}

TEST(ItemType, TellsWhatAnItemIsWithoutFollowingALink)
{
    QTemporaryDir dir;
    writeFile(dir.filePath(QStringLiteral("file")), "x");
    QDir().mkdir(dir.filePath(QStringLiteral("folder")));
    QFile::link(dir.filePath(QStringLiteral("folder")), dir.filePath(QStringLiteral("link")));
    // The target was never created. The link is still an item of its own, unlike the missing path
    // at the end, which is an error.
    QFile::link(dir.filePath(QStringLiteral("gone")), dir.filePath(QStringLiteral("dangling")));
    EXPECT_EQ(FileManager::itemType(dir.filePath(QStringLiteral("file"))), FileManager::ItemType::regular);
    EXPECT_EQ(FileManager::itemType(dir.filePath(QStringLiteral("folder"))), FileManager::ItemType::directory);
    EXPECT_EQ(FileManager::itemType(dir.filePath(QStringLiteral("link"))), FileManager::ItemType::symbolicLink);
    EXPECT_EQ(FileManager::itemType(dir.filePath(QStringLiteral("dangling"))), FileManager::ItemType::symbolicLink);
    // A character device is neither file, folder nor link.
    EXPECT_EQ(FileManager::itemType(QStringLiteral("/dev/null")), FileManager::ItemType::other);
    EXPECT_PLATFORM_ERROR(FileManager::itemType(dir.filePath(QStringLiteral("missing"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

// Sets up an installed bundle in `folder` and its replacement in `work`, with snapshots of both
// taken before any operation. The tags "old" and "new" make the contents differ, so a snapshot
// tells which bundle ended up where.
class ReplaceItem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        makeBundle(destination(), "old");
        makeBundle(work.filePath(QStringLiteral("Corvane.app")), "new");
        oldCopy = snapshot(destination());
        newCopy = snapshot(work.filePath(QStringLiteral("Corvane.app")));
    }

    QString destination() const { return folder.filePath(QStringLiteral("Corvane.app")); }
    // Only a path: SetUp() leaves nothing there, so a test that wants the name taken has to create
    // it.
    QString backup() const { return folder.filePath(QStringLiteral("Corvane (previous).app")); }

    QTemporaryDir folder;
    QTemporaryDir work;
    TreeSnapshot oldCopy;
    TreeSnapshot newCopy;
};

TEST_F(ReplaceItem, PutsTheNewItemInPlaceAndKeepsTheOldAsTheBackup)
{
    // The backup is given as a bare name and lands beside the destination. The empty work folder
    // afterwards shows that the new item was moved and not just copied.
    FileManager::replaceItem(destination(), work.filePath(QStringLiteral("Corvane.app")),
                             QStringLiteral("Corvane (previous).app"));
    EXPECT_EQ(snapshot(destination()), newCopy);
    EXPECT_EQ(snapshot(backup()), oldCopy);
    EXPECT_TRUE(entries(work.path()).isEmpty());
}

TEST_F(ReplaceItem, WhenTheBackupNameIsTakenNothingChanges)
{
    // A plain file is enough to occupy the name. The replacement has to be refused before either
    // bundle moves, or the old one would be left without a place to go.
    writeFile(backup(), "stale");
    EXPECT_PLATFORM_ERROR(FileManager::replaceItem(destination(), work.filePath(QStringLiteral("Corvane.app")),
                                                   QStringLiteral("Corvane (previous).app")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists));
    EXPECT_EQ(snapshot(destination()), oldCopy);
    EXPECT_EQ(snapshot(work.filePath(QStringLiteral("Corvane.app"))), newCopy);
}

TEST_F(ReplaceItem, AMissingDestinationIsAnError)
{
    // With nothing to replace, the new item is not simply moved in. The error is noSuchFile, the
    // code ENOENT gets on a write, and the new item stays where it was for another attempt.
    FileManager::removeItem(destination());
    EXPECT_PLATFORM_ERROR(FileManager::replaceItem(destination(), work.filePath(QStringLiteral("Corvane.app")),
                                                   QStringLiteral("Corvane (previous).app")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile));
    EXPECT_EQ(snapshot(work.filePath(QStringLiteral("Corvane.app"))), newCopy);
}

TEST_F(ReplaceItem, ANewItemOnAnotherVolumeIsCopiedFirst)
{
    // A rename cannot cross file systems, so a separate mount forces the copying path. Mounting
    // may not be permitted where the tests run, hence the skip.
    ScratchMount volume(ScratchMount::tmpfs, 1 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << volume.error().toStdString();
    const QString incoming = volume.filePath(QStringLiteral("Corvane.app"));
    makeBundle(incoming, "new");
    const auto incomingCopy = snapshot(incoming); // made apart from the fixture's, so its own times

    FileManager::replaceItem(destination(), incoming, QStringLiteral("Corvane (previous).app"));

    EXPECT_EQ(snapshot(destination()), incomingCopy);
    EXPECT_EQ(snapshot(backup()), oldCopy);
    EXPECT_FALSE(QFileInfo::exists(incoming));
    // Exactly these two names may remain; a leftover from the intermediate copy would appear as a
    // third.
    EXPECT_EQ(entries(folder.path()),
              (QStringList{QStringLiteral("Corvane (previous).app"), QStringLiteral("Corvane.app")}));
}

// Makes two moves from one source. The refused one comes first, so the snapshot compared after the
// second also shows that the refusal left the source whole.
TEST(CrossVolumeMove, KeepsModesTimesAndLinks)
{
    QTemporaryDir source;
    ScratchMount volume(ScratchMount::tmpfs, 1 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << volume.error().toStdString();
    makeBundle(source.filePath(QStringLiteral("Corvane.app")), "new");
    const auto copy = snapshot(source.filePath(QStringLiteral("Corvane.app")));
    // Occupies one name on the volume with a plain file, which a bundle must not replace.
    writeFile(volume.filePath(QStringLiteral("Taken.app")), "mine");

    EXPECT_PLATFORM_ERROR(FileManager::moveItem(source.filePath(QStringLiteral("Corvane.app")),
                                                volume.filePath(QStringLiteral("Taken.app"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists));
    FileManager::moveItem(source.filePath(QStringLiteral("Corvane.app")), volume.filePath(QStringLiteral("Corvane.app")));

    EXPECT_EQ(snapshot(volume.filePath(QStringLiteral("Corvane.app"))), copy);
    // The source may go only once the copy is complete; together with the equal snapshots this
    // makes it a move.
    EXPECT_FALSE(QFileInfo::exists(source.filePath(QStringLiteral("Corvane.app"))));
    EXPECT_EQ(entries(volume.path()),
              (QStringList{QStringLiteral("Corvane.app"), QStringLiteral("Taken.app")}));
}

TEST(CrossVolumeMove, AFullVolumeGetsNothingAndTheSourceStays)
{
    QTemporaryDir source;
    // 64 KiB of space against a file of 256 KiB: the copy has to fail partway, whatever order the
    // entries are taken in.
    ScratchMount volume(ScratchMount::tmpfs, 64 * 1024);
    if (!volume.isMounted())
        GTEST_SKIP() << volume.error().toStdString();
    makeBundle(source.filePath(QStringLiteral("Corvane.app")), "new");
    writeFile(source.filePath(QStringLiteral("Corvane.app/Contents/Resources/big")), QByteArray(256 * 1024, 'b'));
    // Taken after the big file is added, so that it counts as part of what must survive.
    const auto copy = snapshot(source.filePath(QStringLiteral("Corvane.app")));

    EXPECT_PLATFORM_ERROR(FileManager::moveItem(source.filePath(QStringLiteral("Corvane.app")),
                                                volume.filePath(QStringLiteral("Corvane.app"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeOutOfSpace));
    // Whatever was copied before the space ran out must be removed again, or a broken bundle would
    // stand under the final name.
    EXPECT_TRUE(entries(volume.path()).isEmpty());
    EXPECT_EQ(snapshot(source.filePath(QStringLiteral("Corvane.app"))), copy);
}

TEST(CrossVolumeMove, ABundleLandsWithoutSetIdBitsOrWriteForOthers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, whose copies keep the owner and so could keep set-id bits";
    QTemporaryDir source;
    ScratchMount volume(ScratchMount::tmpfs, 1 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << volume.error().toStdString();
    const QString bundle = source.filePath(QStringLiteral("Corvane.app"));
    makeBundle(bundle, "new");
    const QByteArray program = QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Corvane"));
    // Set after makeBundle(), which gives the program 0755. 06755 adds the set-user-ID and
    // set-group-ID bits, and 0777 on the folder below lets everyone write; both must arrive as
    // 0755.
    ASSERT_EQ(::chmod(program.constData(), 06755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/Empty")).constData(), 0777), 0);

    FileManager::moveItem(bundle, volume.filePath(QStringLiteral("Corvane.app")));

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(volume.filePath(QStringLiteral("Corvane.app/Contents/MacOS/Corvane"))).constData(), &st), 0);
    // The mask drops the file type and keeps the permission and set-ID bits, so a surviving 06000
    // would show.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(QFile::encodeName(volume.filePath(QStringLiteral("Corvane.app/Contents/Empty"))).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(CrossVolumeMove, RightsAreLeftBehindForBundlesAndApplicationFolders)
{
    // One root ends in a slash and one does not; both must match what lies below them.
    const QStringList roots{QStringLiteral("/Applications"), QStringLiteral("/home/u/Applications/")};
    struct Row {
        const char *target;
        CopyRights rights;
    };
    // Two things make a target applicationSafe: a name ending in .app, wherever it is and with or
    // without a final slash, or a place below one of the roots. A root itself is kept.
    // /ApplicationsElsewhere shares only the leading letters with a root, so the comparison has to
    // respect whole path components.
    const Row rows[] = {
        {"/Applications/Corvane.app", CopyRights::applicationSafe},
        {"/tmp/x/Corvane.app/", CopyRights::applicationSafe},
        {"/Applications/.staging-1/Corvane", CopyRights::applicationSafe},
        {"/home/u/Applications/Tools/thing", CopyRights::applicationSafe},
        {"/Applications", CopyRights::kept},
        {"/ApplicationsElsewhere/thing", CopyRights::kept},
        {"/var/tmp/work/Corvane.dmg", CopyRights::kept},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target);
        EXPECT_EQ(TreeCopy::rightsFor(QString::fromUtf8(row.target), roots), row.rights);
    }
}

// The file manager's copy: into a folder that exists, never over what stands there, with
// owners kept where the process may and no extended attributes.
TEST(TreeCopy, KeepsOwnersRefusesWhatStandsThereAndLeavesAttributesBehind)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString source = temp.filePath(QStringLiteral("source/Corvane.dmg"));
    writeFile(source, "image");
    const QByteArray sourcePath = QFile::encodeName(source);
    // Not every file system takes user attributes. Where this fails, the check for their absence
    // below would prove nothing and is left out.
    const bool hasAttributes = ::setxattr(sourcePath.constData(), "user.corvane", "kept", 4, 0) == 0;
    const bool asRoot = ::geteuid() == 0;
    // Only root may give a file away. The owner changes before the mode is set, because Linux
    // clears set-ID bits on an executable when its owner changes.
    if (asRoot) {
        ASSERT_EQ(::chown(sourcePath.constData(), 12345, 12345), 0);
    }
    ASSERT_EQ(::chmod(sourcePath.constData(), 06750), 0);

    const QString target = temp.filePath(QStringLiteral("work/Corvane.dmg"));
    // copyTree() does not create the folder it copies into, as the ENOENT case below shows.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(target).path()));
    TreeCopy::copyTree(source, target, QStringLiteral("copy"), CopyRights::kept);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    if (asRoot) {
        EXPECT_EQ(st.st_uid, 12345u);
        EXPECT_EQ(st.st_mode & 07777, 06750u) << "set-id bits stay with the owner they were given for";
    }
    if (hasAttributes) {
        // A size of 0 asks only for the length of the value, so a negative answer means it could
        // not be found on the copy.
        EXPECT_LT(::getxattr(QFile::encodeName(target).constData(), "user.corvane", nullptr, 0), 0);
    }

    // Looks at the POSIX error underneath, which tells the causes apart by errno.
    const auto copyFails = [&](const QString &from, const QString &to, int error) {
        SCOPED_TRACE(to.toStdString());
        EXPECT_PLATFORM_ERROR(TreeCopy::copyTree(from, to, QStringLiteral("copy"), CopyRights::kept),
                              HasUnderlying(IsPlatformError(PlatformError::posixDomain, error)));
    };
    SCOPED_TRACE("what stands there, a missing folder");
    // The target is the copy made above, so this also depends on the first copyTree() having
    // worked.
    copyFails(source, target, EEXIST);
    copyFails(source, temp.filePath(QStringLiteral("missing/Corvane.dmg")), ENOENT);
    // Only the first copy may be there: neither failure left a partial or temporary entry behind.
    EXPECT_EQ(snapshot(temp.filePath(QStringLiteral("work"))).entries.size(), 1u);
}

TEST(TreeCopy, RefusesATreeDeeperThanItWalks)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QString deep = temp.filePath(QStringLiteral("deep"));
    QString path = deep;
    // 300 levels have to exceed the depth copyTree() accepts. One-letter names add just 600
    // characters, so the path stays within the system's length limit and the error can come from
    // the depth alone.
    for (int level = 0; level < 300; ++level)
        path += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(path));
    EXPECT_PLATFORM_ERROR(
        TreeCopy::copyTree(deep, temp.filePath(QStringLiteral("copy")), QStringLiteral("copy"), CopyRights::kept),
        HasUnderlying(IsPlatformError(PlatformError::posixDomain, ELOOP)));
}

} // namespace
