/*
 * Tests the file operations on real temporary folders: making a private work directory, removing a
 * tree, moving without overwriting, and telling whether a folder can be written. Failures are
 * compared as Cocoa-domain codes, and the disk is then looked at to see what was left in place.
 * Permission bits don't hold root back, so the removal test switches the thread's file access to
 * another user when run as root. The last test closes a folder through UnwritableFolder.
 */
#include "platform/filemanager.h"
#include "platform/platformerror.h"

#include "tests/support/unwritablefolder.h"
#include "tests/support/matchers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::AllOf;
using ::testing::StartsWith;
using ::testing::HasSubstr;

TEST(FileManager, ItemReplacementDirectoryIsNewPrivateAndInTheWritableFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The untidy spelling of the same folder must still give a directory directly inside it.
    const QString first = FileManager::itemReplacementDirectory(folder.path() + QStringLiteral("/./"));
    const QString second = FileManager::itemReplacementDirectory(folder.path());
    // Two calls for one folder must never share a directory, or two placements could mix their
    // files.
    EXPECT_NE(first, second);
    for (const QString &dir : {first, second}) {
        const QFileInfo info(dir);
        EXPECT_EQ(info.absolutePath(), folder.path());
        EXPECT_THAT(info.fileName(),
                    Text(AllOf(StartsWith("."), HasSubstr(std::to_string(QCoreApplication::applicationPid())))));
        EXPECT_TRUE(QDir(dir).isEmpty());
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(dir).constData(), &st), 0);
        // 0700 whatever the umask: nobody else may look into or change what is being prepared.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST(FileManager, ItemReplacementDirectoryForAMissingFolderStillSucceeds)
{
    QTemporaryDir folder;
    const QString dir = FileManager::itemReplacementDirectory(folder.path() + QStringLiteral("/missing/deeper"));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    // Removed by hand, since it can't be in the folder asked for and may lie outside the temporary
    // one, whose clean-up would then miss it.
    FileManager::removeItem(dir);
}

TEST(FileManager, RemoveItemTakesTheWholeTreeButNotLinkTargets)
{
    QTemporaryDir root;
    const QString keep = root.filePath(QStringLiteral("keep"));
    QDir().mkpath(keep);
    const QString tree = root.filePath(QStringLiteral("tree/a/b"));
    QDir().mkpath(tree);
    // A removal that followed this link would go on into "keep", which stands outside the tree.
    QFile::link(keep, root.filePath(QStringLiteral("tree/a/link")));
    FileManager::removeItem(root.filePath(QStringLiteral("tree")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("tree"))));
    EXPECT_TRUE(QFileInfo(keep).isDir());
    // Removing what is already gone is an error, not a silent success.
    EXPECT_PLATFORM_ERROR(FileManager::removeItem(root.filePath(QStringLiteral("tree"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile));
}

TEST(FileManager, MoveItemNeverOverwrites)
{
    QTemporaryDir root;
    QFile a(root.filePath(QStringLiteral("a")));
    ASSERT_TRUE(a.open(QIODevice::WriteOnly));
    a.write("new");
    a.close();
    QFile b(root.filePath(QStringLiteral("b")));
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    b.write("old");
    b.close();
    EXPECT_PLATFORM_ERROR(FileManager::moveItem(a.fileName(), b.fileName()),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists));
    // Reads the old content back, because the right error alone wouldn't show that the file was
    // left untouched.
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), QByteArray("old"));
    FileManager::moveItem(a.fileName(), root.filePath(QStringLiteral("c")));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("c"))));
    EXPECT_FALSE(QFileInfo::exists(a.fileName()));
}

TEST(FileManager, MoveItemIntoAMissingFolderSaysTheFolderDoesNotExist)
{
    QTemporaryDir root;
    const QString item = root.filePath(QStringLiteral("Corvane.app"));
    ASSERT_TRUE(QDir().mkpath(item));
    const QString folder = root.filePath(QStringLiteral("Applications"));
    // Plain ENOENT could mean either end of the move, so the message has to name the missing
    // folder.
    EXPECT_PLATFORM_ERROR(FileManager::moveItem(item, folder + QStringLiteral("/Corvane.app")),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::noSuchFile,
                                          HasSubstr(QStringLiteral("the folder %1 does not exist").arg(folder).toStdString())));
    EXPECT_TRUE(QFileInfo(item).isDir());
}

// Files are made and removed as "nobody" when the tests run as root, for whom no folder is
// ever closed; files and folders made meanwhile are theirs.
class AsNobodyForFiles
{
public:
    // Changes only the file-system ids of this thread. Leaving file-system uid 0 also drops the
    // capabilities that override permission bits, so these count from here on. The effective uid
    // stays 0, which is what lets the destructor switch back.
    AsNobodyForFiles()
    {
        if (::geteuid() != 0)
            return;
        ::setfsgid(nobody);
        ::setfsuid(nobody);
    }
    ~AsNobodyForFiles()
    {
        if (::geteuid() != 0)
            return;
        ::setfsuid(0);
        ::setfsgid(0);
    }
    // A copy's destructor would give root's access back while the first object still counts on
    // being without it.
    AsNobodyForFiles(const AsNobodyForFiles &) = delete;
    AsNobodyForFiles &operator=(const AsNobodyForFiles &) = delete;

    static constexpr uid_t nobody = 65534;
};

// A release may carry read-only folders, and a bundle copied out of it keeps them: its user
// must still be able to remove the copy (a work directory, an old copy), without opening
// up folders that are not theirs.
TEST(FileManager, RemoveItemTakesTheUsersOwnFoldersTheyMayNotChange)
{
    struct Row {
        const char *name;
        mode_t mode;      // of the folder in the tree
        bool othersFolder; // made by root rather than the tree's user
    };
    // For the owner, 0555 forbids removing entries, 0644 lists names but doesn't let them be
    // reached, and 0311 allows entering and changing but not listing. Each blocks a different step
    // of a recursive removal.
    const Row rows[] = {
        {"read-only", 0555, false},
        {"no entering", 0644, false},
        {"no listing", 0311, false},
        {"no rights at all", 0, false},
        {"read-only, another user's", 0555, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.othersFolder && ::geteuid() != 0)
            continue; // needs root to make a folder that is someone else's
        QTemporaryDir root;
        const QString tree = root.filePath(QStringLiteral("Corvane.app"));
        const QString folder = tree + QStringLiteral("/Contents/Resources");
        const QByteArray native = QFile::encodeName(folder);
        // Root made the temporary folder, so it is handed over; otherwise the other user couldn't
        // create or remove the tree in it.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(QFile::encodeName(root.path()).constData(), AsNobodyForFiles::nobody,
                              AsNobodyForFiles::nobody),
                      0);
        }
        // Held in an optional so that the identity can be switched off and on within the row:
        // reset() returns to root, emplace() changes over again.
        std::optional<AsNobodyForFiles> asNobody(std::in_place);
        ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/Contents")));
        // From here the folder and its contents are made by root, while "Contents" above stays the
        // other user's. That user may not change the mode of the inner folder.
        if (row.othersFolder)
            asNobody.reset();
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
        for (const char *file : {"/a.txt", "/inner/b.txt"}) {
            QFile item(folder + QLatin1String(file));
            ASSERT_TRUE(item.open(QIODevice::WriteOnly));
        }
        // The inner folder is closed first: once the outer one has mode 0, its owner could no
        // longer reach the inner one. With 0500 the inner folder needs opening up as well before
        // b.txt can go.
        ASSERT_EQ(::chmod((native + "/inner").constData(), 0500), 0);
        ASSERT_EQ(::chmod(native.constData(), row.mode), 0);
        // In rows that never reset, this ends the old switch before starting a new one, so the
        // result is the same: the removal runs as the other user.
        asNobody.emplace();

        if (row.othersFolder) {
            EXPECT_PLATFORM_ERROR(FileManager::removeItem(tree),
                                  IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeNoPermission));
        } else {
            FileManager::removeItem(tree);
        }
        // Back to root, or the look at the folder and the chmod below would fail for lack of
        // rights.
        asNobody.reset();

        struct stat st {};
        if (row.othersFolder) {
            ASSERT_EQ(::lstat(native.constData(), &st), 0);
            // The unchanged mode shows that the removal didn't open up a folder belonging to
            // someone else.
            EXPECT_EQ(st.st_mode & 07777, row.mode);
            ::chmod(native.constData(), 0700); // for the temporary folder's own clean-up
        } else {
            EXPECT_FALSE(QFileInfo::exists(tree));
            EXPECT_TRUE(QFileInfo::exists(root.path()));
        }
    }
}

} // namespace

// Whether the installer may place a bundle itself or needs the administrator.
TEST(FileManager, MayWriteInOnlyAFolderThisProcessCanChange)
{
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("folder"));
    const QString file = temp.filePath(QStringLiteral("file"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // The temporary QFile closes at the end of the statement and leaves an empty file, writable
    // but not a folder.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(FileManager::mayWriteIn(folder));
    EXPECT_FALSE(FileManager::mayWriteIn(file));
    EXPECT_FALSE(FileManager::mayWriteIn(temp.filePath(QStringLiteral("missing"))));
    {
        UnwritableFolder locked(folder);
        // Makes sure the lock took hold, since otherwise the next check would say nothing about a
        // closed folder.
        ASSERT_TRUE(locked.isSet());
        EXPECT_FALSE(FileManager::mayWriteIn(folder));
    }
    // The lock ended with its block, so the answer must follow the folder's present state and not
    // an earlier result.
    EXPECT_TRUE(FileManager::mayWriteIn(folder));
}
