#include "kit/delta/deltaupgrade.h"
#include "kit/delta/makedelta.h"
#include "kit/failure/installfailure.h"
#include "tests/delta/trees.h"
#include "tests/support/treesnapshot.h"
#include "tests/support/runtask.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using Trees::Node;

namespace {

const std::vector<Node> release20 = {
    {Node::folder, "Contents"},
    {Node::file, "Contents/Info.plist", "2.0"},
    {Node::executable, "Contents/MacOS/Corvane", "program 2.0"},
};
const std::vector<Node> release21 = {
    {Node::folder, "Contents"},
    {Node::file, "Contents/Info.plist", "2.1"},
    {Node::executable, "Contents/MacOS/Corvane", "program 2.1"},
};

// The run's side of an upgrade by delta: whatever does not hold gives nothing, with nothing
// of the attempt left in the work directory; the download is only asked for when the installed
// copy may be its source.
TEST(DeltaUpgradeTest, BuildsTheBundleOnlyWhenEverythingHolds)
{
    struct Row {
        const char *name;
        QString installedBuild = QStringLiteral("2.0");
        bool placesAsUser = true;
        bool downloadFails = false;
        std::vector<Node> installedChange = {};
        bool installedHoldsPipe = false;
        bool built = false;
        bool downloaded = true;
    };
    const Row rows[] = {
        {.name = "a delta from the installed build", .built = true},
        {.name = "no delta from the installed build", .installedBuild = QStringLiteral("1.9"), .downloaded = false},
        {.name = "the administrator's path", .placesAsUser = false, .downloaded = false},
        {.name = "the delta's download fails", .downloadFails = true},
        {.name = "the installed copy changed", .installedChange = {{Node::file, "Contents/Resources/extra", "x"}}},
        // Read while the delta arrives: the arrived delta goes too.
        {.name = "the installed copy cannot be a source", .installedHoldsPipe = true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString installed = scratch.filePath("Applications/Corvane.app");
        Trees::write(installed, release20);
        Trees::write(scratch.filePath("new/Corvane.app"), release21);
        QDir().mkpath(scratch.filePath("server"));
        makeDelta(installed, scratch.filePath("new/Corvane.app"), scratch.filePath("server/2.1.delta"));
        Trees::write(installed, row.installedChange);
        if (row.installedHoldsPipe) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(installed + QStringLiteral("/Contents/pipe")).constData(), 0644), 0);
        }
        QDir().mkpath(scratch.filePath("work"));
        QFile lock(scratch.filePath("work/.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));

        AppcastRelease release{QStringLiteral("2.1"), std::nullopt, QUrl(QStringLiteral("https://h/C.dmg")), QStringLiteral("s"), 9};
        release.deltas = {{QStringLiteral("1.0"), QUrl(QStringLiteral("https://h/wrong.delta")), std::nullopt, std::nullopt},
                          {QStringLiteral("2.0"), QUrl(QStringLiteral("https://h/2.1.delta")), QStringLiteral("d"), 7}};
        DeltaUpgradeTools tools = deltaUpgradeTools({});
        bool downloaded = false;
        tools.download = [&](AppcastRelease file, QString folder, DeltaUpgradeTools::Progress) -> QCoro::Task<QString> {
            downloaded = true;
            // Checked as a release of its own: the delta's address, signature and length.
            EXPECT_EQ(file.url, QUrl(QStringLiteral("https://h/2.1.delta")));
            EXPECT_EQ(file.edSignature, QStringLiteral("d"));
            EXPECT_EQ(file.length, 7);
            if (row.downloadFails)
                throw InstallFailure::downloadFailed();
            QFile::copy(scratch.filePath("server/2.1.delta"), folder + QStringLiteral("/2.1.delta"));
            co_return folder + QStringLiteral("/2.1.delta");
        };
        tools.placesAsUser = [&](const QString &target) {
            EXPECT_EQ(target, installed);
            return row.placesAsUser;
        };

        const std::optional<QString> bundle = runTask(upgradeByDelta(
            release, {installed, row.installedBuild}, scratch.filePath("work"), [](double) {}, tools));

        EXPECT_EQ(downloaded, row.downloaded);
        if (row.built) {
            ASSERT_TRUE(bundle);
            EXPECT_EQ(snapshotTree(*bundle), snapshotTree(scratch.filePath("new/Corvane.app")));
        } else {
            EXPECT_EQ(bundle, std::nullopt);
            // What stood there before stays.
            EXPECT_EQ(QDir(scratch.filePath("work")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{QStringLiteral(".lock")});
        }
    }
}

} // namespace
