/*
 * Checks how items are moved to the Trash: first the pure helpers that choose folders and build
 * the info text, compared with literal results, then real moves inside temporary directories and
 * scratch mounts. Each call that trashes an item is given the home trash as an argument, so the
 * tests work on folders of their own. Results are read back from disk, the item under "files" and
 * its record under "info". The volume tests need a mounted tmpfs, because a separate file system
 * is what sends an item to a Trash other than the home one, and they skip where the mount is not
 * available.
 */
#include "platform/platformerror.h"
#include "platform/trash.h"

#include "tests/support/matchers.h"
#include "tests/support/scratchmount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

// Makes the parent folders first, because QFile::open does not create them. A failed ASSERT_TRUE
// returns from this helper only, so the calling test keeps running. The content is flushed when
// the QFile goes out of scope.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// A file that cannot be opened reads as empty, so a missing file shows up as a mismatch with the
// expected content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(Trash, HomeTrashFollowsXdgDataHomeThenHome)
{
    struct Row {
        const char *name;
        QString xdgDataHome;
        QString home;
        QString expected;
    };
    // A relative data home counts as unset and falls back to the home folder. In the third row the
    // home ends in a slash, which must not give "/home/u//.local". With both values empty the
    // result is empty, not a path at the root.
    const Row rows[] = {
        {"data home wins", "/data/home", "/home/u", "/data/home/Trash"},
        {"relative data home is ignored", "relative/data", "/home/u", "/home/u/.local/share/Trash"},
        {"no data home", "", "/home/u/", "/home/u/.local/share/Trash"},
        {"nothing known", "", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Trash::homeTrashFolderFor(row.xdgDataHome, row.home), row.expected);
    }
}

TEST(Trash, InfoRecordsTheEscapedPathAndTheLocalDate)
{
    // Month, day, hour, minute and second all have one digit here, so the expected text shows that
    // each is padded to two. The time is local and is written without an offset.
    const QDateTime when(QDate(2024, 3, 9), QTime(7, 5, 1));
    // Blanks and parentheses are escaped but the slashes stay, so the value still reads as a path.
    EXPECT_EQ(Trash::trashInfo(QStringLiteral("/Applications/Corvane (previous).app"), when),
              QByteArray("[Trash Info]\nPath=/Applications/Corvane%20%28previous%29.app\n"
                         "DeletionDate=2024-03-09T07:05:01\n"));
    // A line break or a percent sign in a name must not break the line-based file.
    EXPECT_EQ(Trash::trashInfo(QStringLiteral("a\nb%c\u00e9"), when).split('\n').at(1),
              QByteArray("Path=a%0Ab%25c%C3%A9"));
}

TEST(Trash, VolumeTrashFoldersAreTheSharedThenThePrivateOne)
{
    // The slash at the end of the mount point must not be doubled, and "/" must not lose its only
    // one. The user id is a subfolder of the shared folder but a suffix of the private one.
    EXPECT_EQ(Trash::volumeTrashFolders(QStringLiteral("/media/disk/"), 1000),
              (QStringList{QStringLiteral("/media/disk/.Trash/1000"), QStringLiteral("/media/disk/.Trash-1000")}));
    EXPECT_EQ(Trash::volumeTrashFolders(QStringLiteral("/"), 0),
              (QStringList{QStringLiteral("/.Trash/0"), QStringLiteral("/.Trash-0")}));
}

// Items and trash folder share one temporary directory, and so one file system, which makes the
// home trash the right place for the items.
class HomeTrash : public ::testing::Test
{
protected:
    QTemporaryDir root;
    // Only builds the path. The folder does not exist at first, so the first trashItem call has to
    // make it.
    QString trash() const { return root.filePath(QStringLiteral("home/.local/share/Trash")); }
};

TEST_F(HomeTrash, TrashingMovesTheItemAndRecordsWhereItCameFrom)
{
    // The item is a folder with a nested file, so reading that file back shows that the whole tree
    // was moved.
    const QString item = root.filePath(QStringLiteral("apps/Corvane (previous).app"));
    writeFile(item + QStringLiteral("/Contents/Info.plist"), "old");
    const QString again = root.filePath(QStringLiteral("other/Corvane (previous).app"));
    // A plain file this time, from another folder but with the same name, so the two clash only
    // inside the trash.
    writeFile(again, "second");

    Trash::trashItem(item, trash());
    Trash::trashItem(again, trash());

    EXPECT_FALSE(QFileInfo::exists(item));
    EXPECT_EQ(readFile(trash() + QStringLiteral("/files/Corvane (previous).app/Contents/Info.plist")), "old");
    // The line breaks on both sides make the whole line match, so neither a longer path nor a
    // second value after it would pass.
    EXPECT_THAT(readFile(trash() + QStringLiteral("/info/Corvane (previous).app.trashinfo")),
                Text(HasSubstr(("\nPath=" + QFile::encodeName(item).toPercentEncoding("/") + '\n').toStdString())));
    // The second item of the same name gets a name of its own.
    EXPECT_EQ(readFile(trash() + QStringLiteral("/files/Corvane (previous).app.2")), "second");
    EXPECT_TRUE(QFileInfo::exists(trash() + QStringLiteral("/info/Corvane (previous).app.2.trashinfo")));
    // trashItem made this folder, and it must be open to its owner only. The mask 0777 drops the
    // file type bits from st_mode.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(trash()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HomeTrash, AMissingItemIsAnError)
{
    EXPECT_PLATFORM_ERROR(Trash::trashItem(root.filePath(QStringLiteral("missing")), trash()),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile));
    // No record may stay behind for an item that never arrived, or the trash would list something
    // it does not hold.
    EXPECT_FALSE(QFileInfo::exists(trash() + QStringLiteral("/info/missing.trashinfo")));
}

TEST_F(HomeTrash, RelationshipSeesTheFolderItselfWhatIsInsideAndNothingElse)
{
    // Nothing is trashed here. The folders are made by hand without info records, so the answer
    // has to come from where a path lies.
    QDir().mkpath(trash() + QStringLiteral("/files/Corvane.app"));
    QDir().mkpath(root.filePath(QStringLiteral("apps/Corvane.app")));
    // Reached through a link to the folder above.
    QFile::link(trash() + QStringLiteral("/files"), root.filePath(QStringLiteral("trashed")));

    struct Row {
        const char *name;
        QString path;
        Trash::Relationship expected;
    };
    // The link row leads from "trashed/Corvane.app" to "Trash/files/Corvane.app". The last row is
    // "Trash-not" beside "Trash": a plain comparison of string beginnings would count it as
    // inside.
    const Row rows[] = {
        {"the Trash", trash(), Trash::Relationship::same},
        {"inside", trash() + QStringLiteral("/files/Corvane.app"), Trash::Relationship::contains},
        {"through a link", root.filePath(QStringLiteral("trashed/Corvane.app")), Trash::Relationship::contains},
        {"with dot-dot", trash() + QStringLiteral("/files/../files/Corvane.app"), Trash::Relationship::contains},
        {"outside", root.filePath(QStringLiteral("apps/Corvane.app")), Trash::Relationship::other},
        {"a name that only begins like it", trash() + QStringLiteral("-not"), Trash::Relationship::other},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Trash::relationship(row.path, trash()), row.expected);
    }
    // Here the parent folder is missing too. In the "-not" row only the last part of the path does
    // not exist, and that still gets an answer.
    EXPECT_PLATFORM_ERROR(Trash::relationship(root.filePath(QStringLiteral("missing/folder/x")), trash()),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

TEST(VolumeTrash, ItemsOfAnotherVolumeGoToThatVolumesTrash)
{
    QTemporaryDir home;
    const QString homeTrash = home.filePath(QStringLiteral("Trash"));
    const QString uid = QString::number(::getuid());
    struct Row {
        const char *name;
        bool sharedTrash; // an administrator's sticky ".Trash" at the top
        QString expectedFolder;
    };
    const Row rows[] = {
        {"private folder made", false, QStringLiteral(".Trash-") + uid},
        {"shared sticky folder used", true, QStringLiteral(".Trash/") + uid},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row mounts a volume of its own, so a trash folder made in one row cannot influence
        // the next.
        ScratchMount volume(ScratchMount::tmpfs, 1 << 20);
        if (!volume.isMounted())
            GTEST_SKIP() << volume.error().toStdString();
        if (row.sharedTrash) {
            // mkdir applies the umask and sets no sticky bit, so chmod follows to set exactly
            // 01777. In a sticky folder that everyone can write to, users can remove only their
            // own entries.
            QDir().mkdir(volume.filePath(QStringLiteral(".Trash")));
            ::chmod(QFile::encodeName(volume.filePath(QStringLiteral(".Trash"))).constData(), 01777);
        }
        const QString item = volume.filePath(QStringLiteral("Apps/Corvane.app"));
        writeFile(item + QStringLiteral("/Contents/Info.plist"));

        Trash::trashItem(item, homeTrash);

        const QString trash = volume.filePath(row.expectedFolder);
        EXPECT_TRUE(QFileInfo(trash + QStringLiteral("/files/Corvane.app/Contents/Info.plist")).isFile());
        // Paths in a volume's Trash are relative to the volume's top.
        EXPECT_THAT(readFile(trash + QStringLiteral("/info/Corvane.app.trashinfo")), Text(HasSubstr("\nPath=Apps/Corvane.app\n")));
        // The home trash must not even be created: the item stays on its own volume.
        EXPECT_FALSE(QFileInfo::exists(homeTrash));
        // relationship is given the home trash, yet it has to recognise the volume's own trash as
        // well. The Apps folder on the same volume is still outside.
        EXPECT_EQ(Trash::relationship(trash + QStringLiteral("/files/Corvane.app"), homeTrash),
                  Trash::Relationship::contains);
        EXPECT_EQ(Trash::relationship(volume.filePath(QStringLiteral("Apps")), homeTrash), Trash::Relationship::other);
    }
}

TEST(VolumeTrash, ASharedTrashThatIsNotStickyIsPassedOver)
{
    QTemporaryDir home;
    ScratchMount volume(ScratchMount::tmpfs, 1 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << volume.error().toStdString();
    // Made by mkdir alone, so the sticky bit is missing although the folder belongs to the running
    // user.
    QDir().mkdir(volume.filePath(QStringLiteral(".Trash")));
    const QString item = volume.filePath(QStringLiteral("Corvane.app"));
    QDir().mkdir(item);

    Trash::trashItem(item, home.filePath(QStringLiteral("Trash")));

    // Hidden entries are listed too, so a folder for the user id or a stray file would be noticed.
    EXPECT_TRUE(QDir(volume.filePath(QStringLiteral(".Trash"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    // The item lands in the private folder instead, for example ".Trash-1000" for user id 1000.
    EXPECT_TRUE(QFileInfo(volume.filePath(QStringLiteral(".Trash-%1/files/Corvane.app").arg(::getuid()))).isDir());
}

} // namespace
