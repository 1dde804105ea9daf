/*
 * Runs the whole placement against a temporary folder tree and checks what is left at the target,
 * beside it, in the Trash and at the source. The fixture lays out a new copy of build 2, and
 * placeIt hands place() two replaceable functions, one for trashing and one for the
 * administrator's part. Tests swap those functions or lock the folder before calling placeIt, then
 * compare snapshots taken before and after. Cases that need a mount or an immutable flag are
 * skipped where the system does not allow it.
 */
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"
#include "platform/trash.h"

#include "tests/placement/bundles.h"
#include "tests/placement/immutableflag.h"
#include "tests/support/unwritablefolder.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/scratchmount.h"
#include "tests/support/treesnapshot.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ::testing::Throws;

using Bundles::entries;

// The defaulted comparison lets a test check the whole call at once; an empty optional, meaning no
// call, never equals one.
struct AdministratorCall {
    QString image;
    QString target;
    bool replacing;
    friend bool operator==(const AdministratorCall &, const AdministratorCall &) = default;
};

// The unprivileged path, with the Trash in the test's own home and the administrator
// placement recorded instead of run.
class Place : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(folder());
        Bundles::makeCorvane(source(), QStringLiteral("2"));
        // Both snapshots are taken up front, because a successful placement moves the source away
        // and leaves nothing to compare with.
        oldCopy = snapshotOf(QStringLiteral("1"));
        newCopy = snapshotTree(source());
    }

    QString folder() const { return root.filePath(QStringLiteral("Applications")); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }
    QString backup() const { return folder() + QStringLiteral("/Corvane (previous).app"); }
    QString source() const { return root.filePath(QStringLiteral("work/Corvane.app")); }
    QString trash() const { return root.filePath(QStringLiteral("home/Trash")); }

    // What a copy of `build` looks like.
    TreeSnapshot snapshotOf(const QString &build)
    {
        // The copy exists only while it is being read; the scratch folder is removed on return.
        QTemporaryDir scratch;
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("Corvane.app")), build);
        return snapshotTree(scratch.filePath(QStringLiteral("Corvane.app")));
    }

    void placeIt(const QString &destination)
    {
        // Reads both functions from the fixture at the time of the call, so a test must replace
        // them before calling placeIt.
        runTask(place(source(), destination, release, {.trash = trashItem, .asAdministrator = recordAdministrator}));
    }

    // Declared before release, whose initializer already asks it for a path.
    QTemporaryDir root;
    TreeSnapshot oldCopy;
    TreeSnapshot newCopy;
    std::optional<AdministratorCall> administrator;
    const ReleaseImage release{root.filePath(QStringLiteral("work/Corvane 2.dmg")), 4096, QStringLiteral("c2ln"),
                               QStringLiteral("2")};
    TrashItem trashItem = [this](const QString &path) { Trash::trashItem(path, trash()); };
    // Records the request and touches nothing on disk, so a snapshot taken afterwards shows what
    // the unprivileged attempt left behind.
    AdministratorPlacement recordAdministrator = [this](ReleaseImage release, QString target,
                                                        bool replacing) -> QCoro::Task<> {
        administrator = AdministratorCall{release.image, target, replacing};
        co_return;
    };
};

// The fresh case: the source is gone afterwards, the folder holds the bundle and no leftovers, and
// the administrator is not called.
TEST_F(Place, MovesTheBundleWhereNothingIs)
{
    placeIt(target());
    EXPECT_EQ(snapshotTree(target()), newCopy);
    EXPECT_FALSE(QFileInfo::exists(source()));
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
    EXPECT_FALSE(administrator);
}

// Three builds tell the copies apart: 2 is new, 1 is replaced and 0 is the stale backup. The
// replaced copy arrives in the Trash under the backup's name, so that name has to be free before
// the swap.
TEST_F(Place, ReplacesACopyAndTrashesTheOldOneAfterClearingAStaleBackup)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    Bundles::makeCorvane(backup(), QStringLiteral("0"));

    placeIt(target());

    EXPECT_EQ(snapshotTree(target()), newCopy);
    EXPECT_FALSE(QFileInfo::exists(source()));
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
    // The Trash holds the replaced copy, not the stale backup.
    EXPECT_EQ(entries(trash() + QStringLiteral("/files")), QStringList{QStringLiteral("Corvane (previous).app")});
    EXPECT_EQ(snapshotTree(trash() + QStringLiteral("/files/Corvane (previous).app")), oldCopy);
    EXPECT_FALSE(administrator);
}

TEST_F(Place, WhenTrashingFailsTheOldCopyIsDeletedOrAtWorstLeftBeside)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    // EXDEV stands for a Trash on another file system. The placement still succeeds, and the old
    // copy is deleted since it could not be trashed.
    trashItem = [](const QString &path) {
        throw PlatformError::fromErrno(EXDEV, QStringLiteral("Could not move %1 to the Trash").arg(path));
    };
    placeIt(target());
    EXPECT_EQ(snapshotTree(target()), newCopy);
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});

    // Now a file of the old copy that cannot be deleted.
    Bundles::makeCorvane(source(), QStringLiteral("3"));
    // The flag sits on one file inside the bundle. The bundle folder can still be renamed, so the
    // swap works and only deleting the old copy fails.
    ImmutableFlag stuck(target() + QStringLiteral("/Contents/MacOS/Corvane"));
    if (!stuck.isSet())
        GTEST_SKIP() << "cannot mark a file immutable here";
    // Called before the move because it merely stores the path for the destructor to open. Without
    // it the destructor would clear the flag on the new script and leave the old one immutable,
    // and the temporary folder could not be removed.
    stuck.follow(backup() + QStringLiteral("/Contents/MacOS/Corvane"));
    placeIt(target());
    EXPECT_EQ(snapshotTree(target()), snapshotOf(QStringLiteral("3")));
    // The undeletable old copy stays under the backup's name and placement still counts as done.
    // It sorts first because a space comes before a dot.
    EXPECT_EQ(entries(folder()), (QStringList{QStringLiteral("Corvane (previous).app"), QStringLiteral("Corvane.app")}));
    EXPECT_FALSE(administrator);
}

TEST_F(Place, AFullDiskIsThrownWithoutAPromptAndChangesNothing)
{
    // This 512 KiB file cannot fit on the mount of 128 KiB below, so copying the bundle there has
    // to run out of space. The snapshot is taken again because the one from SetUp lacks the file.
    Bundles::writeFile(source() + QStringLiteral("/Contents/Resources/big"), QByteArray(512 * 1024, 'b'));
    newCopy = snapshotTree(source());
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "fresh");
        ScratchMount small(ScratchMount::tmpfs, 128 * 1024);
        if (!small.isMounted())
            GTEST_SKIP() << small.error().toStdString();
        const QString destination = small.filePath(QStringLiteral("Corvane.app"));
        if (replacing)
            Bundles::makeCorvane(destination, QStringLiteral("1"));
        // Taken once the old copy is in place, so a partly copied bundle or a leftover work folder
        // would show up as a difference.
        const QStringList before = entries(small.path());

        EXPECT_PLATFORM_ERROR(placeIt(destination),
                              IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeOutOfSpace));

        EXPECT_FALSE(administrator);
        EXPECT_EQ(entries(small.path()), before);
        if (replacing) {
            EXPECT_EQ(snapshotTree(destination), oldCopy);
        }
        // The source must survive the failure whole; the second round places the same bundle
        // again.
        EXPECT_EQ(snapshotTree(source()), newCopy);
    }
}

TEST_F(Place, OnlyMissingPermissionCallsForTheAdministrator)
{
    // A folder without write permission fails the move with EACCES, for any user; not even
    // root may change an immutable folder (EPERM), which needs root to arrange.
    for (const bool immutable : {false, true}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(std::string(immutable ? "immutable, " : "no write permission, ") + (replacing ? "replacing" : "fresh"));
            // Clears the call recorded in the round before, which would otherwise satisfy the
            // check in this one.
            administrator.reset();
            QDir(target()).removeRecursively();
            if (replacing)
                Bundles::makeCorvane(target(), QStringLiteral("1"));
            const auto before = snapshotTree(root.path());
            if (immutable) {
                // The lock lasts for its branch alone, so the folder is free again for the
                // snapshot below and for clearing the target in the next round.
                ImmutableFlag locked(folder());
                if (!locked.isSet())
                    GTEST_SKIP() << "cannot mark a folder immutable here";
                placeIt(target());
            } else {
                UnwritableFolder locked(folder());
                ASSERT_TRUE(locked.isSet());
                placeIt(target());
            }
            // The request names the image and not the unpacked bundle, and its last field tells
            // whether a copy stood at the target.
            EXPECT_EQ(administrator, (AdministratorCall{release.image, target(), replacing}));
            // The administrator's part is a stub here, so nothing may have moved: the failed
            // attempt has to leave the source, the old copy and the folder as they were.
            EXPECT_EQ(snapshotTree(root.path()), before);
        }
    }
}

TEST_F(Place, TheImageStaysForTheAdministratorAndGoesOncePlacementEnds)
{
    bool imageThereForTheAdministrator = false;
    // Looks for the image at the moment the administrator's part runs; checking after placement
    // would be too late, as it is gone by then.
    recordAdministrator = [&](ReleaseImage release, QString, bool) -> QCoro::Task<> {
        imageThereForTheAdministrator = QFileInfo::exists(release.image);
        co_return;
    };
    struct Row {
        const char *name;
        bool unwritable;
        bool refusedTarget;
    };
    const Row rows[] = {
        {"the administrator placed it", true, false},
        {"the user placed it", false, false},
        {"placement refused the target", false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row before may have left a bundle or a plain file at the target; the first call
        // clears the one and the second the other.
        QDir(target()).removeRecursively();
        QFile::remove(target());
        // Made anew for every row, because a placement by the user moves the source away.
        Bundles::makeCorvane(source(), QStringLiteral("2"));
        Bundles::writeFile(release.image, "image");
        imageThereForTheAdministrator = false;
        if (row.refusedTarget)
            Bundles::writeFile(target(), "not Corvane");
        {
            // Held in an optional so that a single row locks the folder, and in an inner scope so
            // that the lock is gone before the next row clears the target.
            std::optional<UnwritableFolder> locked;
            if (row.unwritable) {
                ASSERT_TRUE(locked.emplace(folder()).isSet());
            }
            if (row.refusedTarget) {
                EXPECT_THROW(placeIt(target()), InstallerError);
            } else {
                placeIt(target());
            }
        }
        // The administrator is called in the unwritable row alone, so the flag has to match that
        // column. The image is gone after each row, the one that throws included.
        EXPECT_EQ(imageThereForTheAdministrator, row.unwritable);
        EXPECT_FALSE(QFileInfo::exists(release.image));
    }
}

TEST_F(Place, TheAdministratorsErrorIsThrown)
{
    ImmutableFlag locked(folder());
    if (!locked.isSet())
        GTEST_SKIP() << "cannot mark a folder immutable here";
    // The co_return is never reached, but it makes the lambda a coroutine, so the error travels
    // inside the task and is thrown when the task is awaited.
    recordAdministrator = [](ReleaseImage, QString, bool) -> QCoro::Task<> {
        throw InstallFailure::passwordCancelled();
        co_return;
    };
    EXPECT_THAT(once([&] { placeIt(target()); }), Throws<InstallFailure>(IsFailure(InstallFailure::Case::passwordCancelled)));
}

// Here the target itself bears the name normally used for the backup. Clearing a stale backup by
// that name would delete the very copy to be replaced, so the old copy moves to "Corvane (previous
// 2).app" and reaches the Trash under it.
TEST_F(Place, ACopyNamedLikeTheBackupIsReplacedNotDeleted)
{
    const QString named = backup();
    Bundles::makeCorvane(named, QStringLiteral("1"));
    placeIt(named);
    EXPECT_EQ(snapshotTree(named), newCopy);
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane (previous).app")});
    EXPECT_EQ(entries(trash() + QStringLiteral("/files")), QStringList{QStringLiteral("Corvane (previous 2).app")});
    EXPECT_EQ(snapshotTree(trash() + QStringLiteral("/files/Corvane (previous 2).app")), oldCopy);
}

TEST_F(Place, ARefusedDestinationChangesNothing)
{
    // The link leads to a genuine copy, so the refusal can be due only to the link and not to what
    // it points at.
    Bundles::makeCorvane(root.filePath(QStringLiteral("elsewhere/Corvane.app")), QStringLiteral("1"));
    QFile::link(root.filePath(QStringLiteral("elsewhere/Corvane.app")), target());
    const auto before = snapshotTree(root.path());
    EXPECT_THAT(once([&] { placeIt(target()); }),
                Throws<InstallerError>(IsInstallerError((target() + QStringLiteral(" is a symbolic link.")).toStdString())));
    // The snapshot covers the whole root: the link, the copy behind it, the source and the test's
    // Trash.
    EXPECT_EQ(snapshotTree(root.path()), before);
    EXPECT_FALSE(administrator);
}

} // namespace
