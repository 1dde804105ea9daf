/*
 * Checks how installed copies are read, filtered and ranked. Bundles are laid out under a
 * temporary root, then given to installedCopy one at a time, to installedCopies as a list of
 * paths, or to listInstalledCopies as folders to search. The Trash question is passed in as a
 * function, so a test can count the calls, make them fail or ask about a Trash of its own.
 * newestCopy is tested on plain values without touching the disk.
 */
#include "kit/placement/installedcopies.h"
#include "platform/platformerror.h"

#include "tests/placement/bundles.h"
#include "tests/support/scratchmount.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Found by the test framework next to the type.
void PrintTo(const InstallLocation::Copy &copy, std::ostream *os)
{
    *os << "{" << copy.path.toStdString() << ", " << copy.build.toStdString() << "}";
}

namespace {

using Copy = InstallLocation::Copy;

// A relationship that must not be asked, and one that cannot answer.
struct CountingRelationship {
    // Grows by one with each question, so a test can prove which bundles were filtered out before
    // asking.
    int calls = 0;
    TrashRelationship relationship()
    {
        // The function keeps a pointer to this object, which must outlive it. A temporary
        // CountingRelationship is enough inside a single call, since it lives until the end of the
        // full expression.
        return [this](const QString &) {
            ++calls;
            return Trash::Relationship::other;
        };
    }
};

// Stands for a Trash that cannot be queried: asking throws an I/O error instead of giving an
// answer.
const TrashRelationship failingRelationship = [](const QString &) -> Trash::Relationship {
    throw PlatformError::fromErrno(EIO, QStringLiteral("Could not ask"), PlatformError::Access::Read);
};

class InstalledCopies : public ::testing::Test
{
protected:
    QTemporaryDir root;
    QString at(const char *relative) const { return root.filePath(QLatin1String(relative)); }
};

// The build comes back exactly as stored, outer spaces included. A bundle without a usable build
// text gives no copy at all, not one with an empty build.
TEST_F(InstalledCopies, ReadsTheBuildOfEachBundleAsItIs)
{
    Bundles::makeCorvane(at("Corvane.app"), QStringLiteral(" 2.0 beta "));
    Bundles::makeCorvane(at("Binary.app"), QStringLiteral("7"), Bundles::Format::binary);
    Bundles::writeInfo(at("NoBuild.app"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("x")}});
    // 12 is stored as an integer, not as text, and so does not count as a build.
    Bundles::writeInfo(at("NumberBuild.app"), {{QStringLiteral("CFBundleVersion"), 12}});
    Bundles::writeFile(at("Broken.app/Contents/Info.plist"), "not a property list");
    Bundles::writeFile(at("File.app"), "plain file");

    EXPECT_EQ(installedCopy(at("Corvane.app")), (Copy{at("Corvane.app"), QStringLiteral(" 2.0 beta ")}));
    EXPECT_EQ(installedCopy(at("Binary.app")), (Copy{at("Binary.app"), QStringLiteral("7")}));
    // Missing.app is never created, so a path with nothing behind it takes the same way out as a
    // broken bundle.
    for (const char *none : {"NoBuild.app", "NumberBuild.app", "Broken.app", "File.app", "Missing.app"}) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(installedCopy(at(none)));
    }
}

// Seven paths go in and three come out, in the order given and with their spelling untouched.
// Applications/Corvane.app is listed under two spellings and is reported twice, so duplicates are
// not merged.
TEST_F(InstalledCopies, LeavesOutTheInstallerTrashedCopiesAndNonCopiesKeepingOrderAndPaths)
{
    Bundles::makeCorvane(at("Applications/Corvane.app"), QStringLiteral("3"));
    Bundles::makeCorvane(at("Applications/Install Corvane.app"), QStringLiteral("9"));
    Bundles::makeCorvane(at("Users/me/Applications/Corvane.app"), QStringLiteral("2"));
    Bundles::makeCorvane(at("Users/me/.Trash/Corvane.app"), QStringLiteral("8"));
    Bundles::makeCorvane(at("Volumes/Disk/.Trashes/501/Corvane.app"), QStringLiteral("8"));
    Bundles::writeInfo(at("Applications/NoBuild.app"), {});

    // Four questions are expected: for the two spellings of Applications/Corvane.app, for the
    // user's copy and for NoBuild.app. NoBuild.app is asked about although it is dropped later for
    // having no build.
    CountingRelationship counting;
    // The installer is listed through "Utilities/.." and named with a trailing slash, so the match
    // cannot be a plain string comparison. Utilities does not exist, so looking that spelling up
    // on disk would fail as well.
    const QList<Copy> copies = installedCopies(
        {
            at("Applications/./Corvane.app"),
            at("Users/me/.Trash/Corvane.app"),
            at("Applications/Utilities/../Install Corvane.app"),
            at("Volumes/Disk/.Trashes/501/Corvane.app"),
            at("Applications/NoBuild.app"),
            at("Users/me/Applications/Corvane.app"),
            at("Applications/Corvane.app"),
        },
        at("Applications/Install Corvane.app/"), counting.relationship());

    EXPECT_EQ(copies, (QList<Copy>{
                          {at("Applications/./Corvane.app"), QStringLiteral("3")},
                          {at("Users/me/Applications/Corvane.app"), QStringLiteral("2")},
                          {at("Applications/Corvane.app"), QStringLiteral("3")},
                      }));
    // The Trash question is asked only of bundles outside ".Trash" and ".Trashes" folders
    // that are not the installer.
    EXPECT_EQ(counting.calls, 4);
}

TEST_F(InstalledCopies, ACopyInTheUsersTrashIsLeftOutUnlessThatCannotBeTold)
{
    // This Trash has no ".Trash" or ".Trashes" in its path, so the folder name gives nothing away
    // and the relationship function has to decide.
    const QString homeTrash = at("home/.local/share/Trash");
    Bundles::makeCorvane(homeTrash + QStringLiteral("/files/Corvane.app"), QStringLiteral("5"));
    Bundles::makeCorvane(at("Applications/Corvane.app"), QStringLiteral("4"));
    const QStringList bundles{homeTrash + QStringLiteral("/files/Corvane.app"), at("Applications/Corvane.app")};
    const TrashRelationship real = [&](const QString &path) { return Trash::relationship(path, homeTrash); };

    EXPECT_EQ(installedCopies(bundles, QString(), real),
              (QList<Copy>{{at("Applications/Corvane.app"), QStringLiteral("4")}}));
    // When the question fails, both copies stay, even the one that does lie in the Trash: a copy
    // is dropped only on a definite answer.
    EXPECT_EQ(installedCopies(bundles, QString(), failingRelationship).size(), 2);
    // The Trash folder itself counts as being in the Trash, not just what lies below it.
    EXPECT_TRUE(isInTrash(homeTrash, real));
}

TEST_F(InstalledCopies, ACopyOnAReadOnlyVolumeIsLeftOut)
{
    // The bundle has to be written before the folder is mounted read-only over itself; afterwards
    // nothing could be created there.
    Bundles::makeCorvane(at("image/Corvane.app"), QStringLiteral("6"));
    ScratchMount image(ScratchMount::readOnlyBind, at("image"));
    // Mounting depends on the rights of the test run, so its absence skips the test instead of
    // failing it.
    if (!image.isMounted())
        GTEST_SKIP() << image.error().toStdString();
    Bundles::makeCorvane(at("Applications/Corvane.app"), QStringLiteral("4"));

    EXPECT_TRUE(isOnReadOnlyVolume(image.filePath(QStringLiteral("Corvane.app"))));
    EXPECT_FALSE(isOnReadOnlyVolume(at("Applications/Corvane.app")));
    EXPECT_FALSE(isOnReadOnlyVolume(at("missing/Corvane.app"))); // cannot be told
    EXPECT_EQ(installedCopies({image.filePath(QStringLiteral("Corvane.app")), at("Applications/Corvane.app")}, QString(),
                              CountingRelationship().relationship()),
              (QList<Copy>{{at("Applications/Corvane.app"), QStringLiteral("4")}}));
}

// The search goes below the given folders, as the copy in Tools shows, and results follow the
// order of the folders. Other.app has the highest build, 99, but is left out for its identifier.
TEST_F(InstalledCopies, TheDefaultListSearchesTheApplicationFoldersWithoutTheInstaller)
{
    Bundles::makeCorvane(at("system/Corvane.app"), QStringLiteral("3"));
    Bundles::makeCorvane(at("system/Install Corvane.app"), QStringLiteral("1"));
    Bundles::makeCorvane(at("home/Applications/Tools/Corvane.app"), QStringLiteral("4"));
    Bundles::writeInfo(at("system/Other.app"), {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Other")},
                                               {QStringLiteral("CFBundleVersion"), QStringLiteral("99")}});

    EXPECT_EQ(listInstalledCopies({at("system"), at("home/Applications")}, at("system/Install Corvane.app"),
                                  CountingRelationship().relationship()),
              (QList<Copy>{{at("system/Corvane.app"), QStringLiteral("3")},
                           {at("home/Applications/Tools/Corvane.app"), QStringLiteral("4")}}));
    // A folder that does not exist adds nothing and raises no error.
    EXPECT_TRUE(listInstalledCopies({at("nothing here")}, QString(), CountingRelationship().relationship()).isEmpty());
}

// Builds are compared number by number, not as text: 1.10 beats 1.9 and 10 beats 9, where a text
// comparison would pick the other one. When the shared parts are equal the longer build wins, so
// 14.0.0 beats 14.0.
TEST(NewestCopy, PicksTheHighestBuildAndTheFirstOfEquals)
{
    auto copy = [](const char *url, const char *build) { return Copy{QLatin1String(url), QLatin1String(build)}; };
    struct Row {
        const char *name;
        QList<Copy> copies;
        std::optional<Copy> expected;
    };
    // In the row with equal builds, /b and /c both carry 3 and the earlier /b is expected. An
    // empty list gives no copy.
    const Row rows[] = {
        {"none", {}, std::nullopt},
        {"one", {copy("/a", "1")}, copy("/a", "1")},
        {"1.10 after 1.9", {copy("/a", "1.9"), copy("/b", "1.10")}, copy("/b", "1.10")},
        {"10 after 9", {copy("/a", "10"), copy("/b", "9")}, copy("/a", "10")},
        {"equal builds keep the first", {copy("/a", "2"), copy("/b", "3"), copy("/c", "3")}, copy("/b", "3")},
        {"a longer build is newer", {copy("/a", "14.0.0"), copy("/b", "14.0")}, copy("/a", "14.0.0")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(newestCopy(row.copies), row.expected);
    }
}

} // namespace
