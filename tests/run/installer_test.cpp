/*
 * Drives Installer::install() through fake stage operations and checks which stages run, in what
 * order, and what failure, progress and cleanup a run leaves behind. FakeStages holds both the
 * script (versions, installed copies, the stage to fail, a gate) and the record of what was asked.
 * Its operations() returns lambdas that capture the struct by pointer, so the struct has to
 * outlive the installer built from them. The fixture serves single scenarios, while the table
 * tests build a new FakeStages and Installer for each row so that no record carries over.
 */
#include "kit/config/installerconfig.h"
#include "kit/run/installer.h"
#include "kit/failure/installererror.h"
#include "kit/placement/installedcopies.h"
#include "kit/placement/placement.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"
#include "tests/support/succeedingstages.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;
using Copy = InstallLocation::Copy;
using Case = InstallFailure::Case;

// Lets a test hold a stage until it opens the gate.
class Gate : public QObject
{
    Q_OBJECT
public:
    bool closed = false;
    // Goes straight through while the gate is open. Otherwise it suspends until opened() is
    // emitted, which holds the calling stage, and the run with it, across turns of the event loop.
    QCoro::Task<> pass()
    {
        if (closed)
            co_await qCoro(this, &Gate::opened);
    }
    void open()
    {
        // Cleared before the signal, so a pass() made while the waiter resumes does not wait for a
        // signal that has already gone out.
        closed = false;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

// Stage operations that record what the run asked of them. Each stage throws `failAt` when
// it matches the stage's name.
struct FakeStages {
    QString releaseVersion = QStringLiteral("2.0");
    QList<Copy> copies;
    // Empty matches no stage, so nothing fails by default.
    QString failAt;
    // The text "boom" lets a test find the error's own words inside a published failure. An
    // exception_ptr holds any type, so a test can put a PlatformError or an InstallFailure here
    // instead.
    std::exception_ptr failure = std::make_exception_ptr(InstallerError(QStringLiteral("boom")));
    Gate feedGate;
    QList<double> progressValues;

    // One entry per stage reached, in order. Some entries also carry the folder, path or build the
    // stage was given.
    QStringList calls;
    int feedFetches = 0;
    QString workDirectory = QStringLiteral("/work/dir");
    QStringList removed;
    QStringList finished;
    std::pair<QString, QString> placed;
    std::pair<QString, QString> checked;
    QString checkedFor; // the folder the bundle was checked for
    std::pair<QString, QString> placedFrom; // the release's version and its image
    // Kept past the end of the run, so that a test can still call it after the installer has gone.
    ProgressCallback progress;
    // Stays unset until a fetch finds an installer in the slot, which tells "not looked at" from
    // false.
    std::optional<bool> failureClearedWhenFetching;
    std::optional<double> progressWhenFetching;
    std::optional<QString> deltaBundle; // what the upgrade by delta gives
    QString refusedBundle; // the bundle check refuses this one

    // Records the stage before it throws, so a failing stage is still found in `calls`, as the
    // last entry at that moment.
    void maybeFail(const char *stage)
    {
        calls << QString::fromLatin1(stage);
        if (failAt == QLatin1String(stage))
            std::rethrow_exception(failure);
    }

    // Takes the address of a pointer because the installer is built from these operations and does
    // not exist yet. The slot is read at each fetch; while it is null, the look at the installer's
    // state is skipped.
    InstallerOperations operations(Installer **installerSlot)
    {
        // Operations that are not replaced below keep what succeedingStages() gave them.
        InstallerOperations ops = succeedingStages();
        ops.chooseRelease = [this, installerSlot](const QUrl &feed, FetchAppcast) -> QCoro::Task<AppcastRelease> {
            ++feedFetches;
            // Looked at before the gate and before the stage can fail, so the values show the
            // state in which the run began. A second run overwrites those of the first.
            if (*installerSlot) {
                failureClearedWhenFetching = !(*installerSlot)->failure().has_value();
                progressWhenFetching = (*installerSlot)->progress();
            }
            EXPECT_EQ(feed, InstallerConfig::appcastURL());
            co_await feedGate.pass();
            maybeFail("feed");
            co_return AppcastRelease{releaseVersion, std::nullopt, QUrl(QStringLiteral("https://h/C.dmg")), std::nullopt, std::nullopt};
        };
        ops.listInstalledCopies = [this] { return copies; };
        ops.removeLeftovers = [this](const QString &folder) -> QCoro::Task<> {
            calls << QStringLiteral("leftovers ") + folder;
            co_return;
        };
        ops.checkDestination = [this](const QString &target) {
            maybeFail("destination");
            // Extends the entry that maybeFail() has just appended. When the stage fails this line
            // is not reached, so the entry stays the bare "destination" and can be compared with
            // `failAt`.
            calls.last() += QLatin1Char(' ') + target;
        };
        ops.makeWorkDirectory = [this](const QString &folder) {
            maybeFail("workdir");
            calls.last() += QLatin1Char(' ') + folder;
            return workDirectory;
        };
        ops.downloadRelease = [this](const AppcastRelease &, const QString &dir, ProgressCallback cb) -> QCoro::Task<QString> {
            EXPECT_EQ(dir, workDirectory);
            progress = cb;
            // Delivered before maybeFail(), so with {0.25, 0.5} and a failing download the
            // installer has already been told 0.5.
            for (double value : progressValues)
                cb(value);
            maybeFail("download");
            co_return dir + QStringLiteral("/C.dmg");
        };
        ops.unpackApp = [this](const QString &, const QString &dir, const QString &) -> QCoro::Task<QString> {
            maybeFail("unpack");
            co_return dir + QStringLiteral("/Corvane.app");
        };
        ops.upgradeByDelta = [this](const AppcastRelease &, const InstallLocation::Copy &installed, const QString &dir,
                                    ProgressCallback) -> QCoro::Task<std::optional<QString>> {
            EXPECT_EQ(dir, workDirectory);
            // Logged without maybeFail(), so `failAt` cannot make this stage throw. An unset
            // `deltaBundle` stands for a release that gave no bundle by delta.
            calls << QStringLiteral("delta from ") + installed.build;
            co_return deltaBundle;
        };
        ops.checkBundle = [this](const QString &bundle, const QString &version, const QString &folder) {
            maybeFail("check");
            // Comes after "check" is logged, so a refused bundle leaves an entry in `calls`, while
            // `checked` and `checkedFor` keep their earlier values.
            if (bundle == refusedBundle)
                throw InstallerError(QStringLiteral("refused"));
            checked = {bundle, version};
            checkedFor = folder;
        };
        ops.quitRunningCopies = [this](RunningApplications) -> QCoro::Task<> {
            maybeFail("quit");
            co_return;
        };
        ops.place = [this](const QString &bundle, const QString &target, const AppcastRelease &release,
                           const QString &image) -> QCoro::Task<> {
            maybeFail("place");
            placed = {bundle, target};
            placedFrom = {release.version, image};
            co_return;
        };
        ops.finish = [this](const QString &bundle) -> QCoro::Task<> {
            maybeFail("finish");
            finished << bundle;
            co_return;
        };
        ops.removeItem = [this](const QString &path) {
            // Noted before the throw, so tests see what the run tried to remove. As this fake
            // always throws, every test that uses it also shows that a failed removal does not
            // change the outcome of the run.
            removed << path;
            throw PlatformError::fromErrno(13, QStringLiteral("Could not remove ") + path);
        };
        return ops;
    }
};

class InstallerTest : public ::testing::Test
{
protected:
    // The operations hold the slot's address, so it can be filled in once the installer has been
    // built.
    void SetUp() override { installer = std::make_unique<Installer>(stages.operations(&slot)); slot = installer.get(); }
    void TearDown() override { slot = nullptr; }

    void runOnce() { runTask(installer->install()); }

    // The order of these members matters: they are destroyed in reverse, so the installer goes
    // before the slot and the stages its operations point to.
    FakeStages stages;
    Installer *slot = nullptr;
    std::unique_ptr<Installer> installer;
};

// Without an installed copy the target is /Applications, and the expected calls hold no "delta
// from" entry, since there is no copy to upgrade from.
TEST_F(InstallerTest, FreshInstallGoesToTheApplicationsFolder)
{
    runOnce();
    EXPECT_FALSE(installer->failure());
    EXPECT_FALSE(installer->isInstalling());
    EXPECT_EQ(stages.calls, (QStringList{QStringLiteral("feed"), QStringLiteral("leftovers /Applications"),
                                         QStringLiteral("destination /Applications/Corvane.app"),
                                         QStringLiteral("workdir /Applications"),
                                         QStringLiteral("download"), QStringLiteral("unpack"), QStringLiteral("check"),
                                         QStringLiteral("quit"), QStringLiteral("place"), QStringLiteral("finish")}));
    // The unpacked bundle is checked as the release that was chosen.
    EXPECT_EQ(stages.checked, std::pair(QStringLiteral("/work/dir/Corvane.app"), stages.releaseVersion));
    EXPECT_EQ(stages.checkedFor, QStringLiteral("/Applications"));
    EXPECT_EQ(stages.placed.first, QStringLiteral("/work/dir/Corvane.app"));
    EXPECT_EQ(stages.placed.second, QStringLiteral("/Applications/Corvane.app"));
    // The placement gets the downloaded image along with the bundle that was unpacked from it.
    EXPECT_EQ(stages.placedFrom.second, QStringLiteral("/work/dir/C.dmg"));
    EXPECT_EQ(stages.finished, QStringList{QStringLiteral("/Applications/Corvane.app")});
    EXPECT_EQ(stages.removed, QStringList{stages.workDirectory}); // its failure to go is ignored
}

TEST_F(InstallerTest, ASecondInstallDuringARunDoesNothing)
{
    // Holds the first run in its feed stage, so the second install() meets a run that is still
    // under way.
    stages.feedGate.closed = true;
    auto first = installer->install();
    EXPECT_TRUE(installer->isInstalling());
    // Made after the first run has started, so signals from that start are not counted and zero
    // means the second call emitted nothing.
    QSignalSpy failureSpy(installer.get(), &Installer::failureChanged);
    runTask(installer->install()); // returns at once
    EXPECT_EQ(stages.feedFetches, 1);
    EXPECT_EQ(failureSpy.count(), 0);
    stages.feedGate.open();
    ASSERT_TRUE(waitUntil([&] { return !installer->isInstalling(); }));
    EXPECT_EQ(stages.feedFetches, 1);
    EXPECT_EQ(stages.calls.count(QStringLiteral("download")), 1);
}

// Both runs share one installer. The second fetch overwrites what the first one saw, so the values
// checked at the end belong to the run that followed the failure.
TEST_F(InstallerTest, InstallAfterAFailureStartsClean)
{
    stages.failAt = QStringLiteral("download");
    stages.progressValues = {0.25, 0.5};
    runOnce();
    ASSERT_TRUE(installer->failure());
    EXPECT_EQ(installer->progress(), 0.5); // the last fraction stays after a failure

    stages.failAt.clear();
    stages.progressValues.clear();
    runOnce();
    EXPECT_EQ(stages.failureClearedWhenFetching, true);
    EXPECT_EQ(stages.progressWhenFetching, 0.0);
    EXPECT_FALSE(installer->failure());
    EXPECT_EQ(stages.feedFetches, 2);
}

// The parts of a version compare as numbers. As text, "10" would sort before "9" and "1.9" after
// "1.10", and both choices would flip. Equal versions open the copy that is there, and a copy with
// an empty build is replaced.
TEST_F(InstallerTest, ChoosesBetweenOpeningAndReplacingByNumericOrder)
{
    struct Row {
        const char *build;
        const char *release;
        bool opened;
    };
    const Row rows[] = {{"10", "9", true}, {"2.0", "2.0", true}, {"1.9", "1.10", false}, {"", "1", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.build) + " vs " + row.release);
        FakeStages local;
        local.releaseVersion = QString::fromLatin1(row.release);
        local.copies = {{QStringLiteral("/home/u/Applications/Corvane.app"), QString::fromLatin1(row.build)}};
        // A null slot is enough here, as these rows do not ask what state the installer was in at
        // the fetch.
        Installer *none = nullptr;
        Installer installer(local.operations(&none));
        runTask(installer.install());
        EXPECT_FALSE(installer.failure());
        // Both choices end at the same path, because a replacement goes where the copy was found
        // and not to /Applications.
        EXPECT_EQ(local.finished, QStringList{QStringLiteral("/home/u/Applications/Corvane.app")});
        EXPECT_EQ(local.calls.contains(QStringLiteral("download")), !row.opened);
        if (row.opened) {
            // What killed runs left goes even so; nothing is downloaded.
            EXPECT_EQ(local.calls, (QStringList{QStringLiteral("feed"), QStringLiteral("leftovers /home/u/Applications"),
                                                QStringLiteral("finish")}));
            EXPECT_TRUE(local.removed.isEmpty()); // no work directory was made
            EXPECT_EQ(installer.progress(), 0.0);
        } else {
            EXPECT_EQ(local.placed.second, QStringLiteral("/home/u/Applications/Corvane.app"));
        }
    }
}

// The copy's 1.0 is below the release's 2.0 and no delta bundle is scripted, so each run goes
// through the full download path until it meets the stage that is told to fail.
TEST_F(InstallerTest, EachStageFailureIsPublishedWithItsStageName)
{
    struct Row {
        const char *failAt;
        const char *stage;
        // False for the stages up to "workdir": until makeWorkDirectory() has returned a path
        // there is nothing to remove.
        bool workDirectoryRemoved;
    };
    const Row rows[] = {
        {"feed", "Reading the list of releases", false},
        // Refused before anything is downloaded, in the words of the placement that would refuse it.
        {"destination", "Putting Corvane in /home/u/My Apps", false},
        {"workdir", "Downloading Corvane", false},
        {"download", "Downloading Corvane", true},
        {"unpack", "Unpacking Corvane", true},
        {"check", "Unpacking Corvane", true},
        {"quit", "Quitting Corvane", true},
        {"place", "Putting Corvane in /home/u/My Apps", true},
        {"finish", "Opening Corvane", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.failAt);
        FakeStages local;
        // The folder has a space and is not the default one. The placement's stage name has to
        // give this folder, without the bundle's own name.
        local.copies = {{QStringLiteral("/home/u/My Apps/Corvane.app"), QStringLiteral("1.0")}};
        local.failAt = QString::fromLatin1(row.failAt);
        Installer *none = nullptr;
        Installer installer(local.operations(&none));
        runTask(installer.install());
        ASSERT_TRUE(installer.failure());
        EXPECT_EQ(installer.failure()->kind(), Case::failed);
        // The payload opens with the stage's sentence and closes with the error's own text on a
        // separate line: for "unpack" it starts with "Unpacking Corvane failed." and ends with
        // "boom".
        EXPECT_THAT(installer.failure()->payload(),
                    Text(AllOf(StartsWith(std::string(row.stage) + " failed.\n"), EndsWith("\nboom"))));
        EXPECT_EQ(local.removed.size(), row.workDirectoryRemoved ? 1 : 0);
        EXPECT_EQ(local.calls.last(), QString::fromLatin1(row.failAt)); // no later stage ran
        EXPECT_FALSE(installer.isInstalling());
    }
}

// The table above covers a copy found elsewhere; here no copy is listed, so the name has to come
// from the default target.
TEST_F(InstallerTest, PlacementFailureNamesTheApplicationsFolderForTheDefaultTarget)
{
    stages.failAt = QStringLiteral("place");
    runOnce();
    ASSERT_TRUE(installer->failure());
    EXPECT_THAT(installer->failure()->payload(), Text(StartsWith("Putting Corvane in /Applications failed.\n")));
}

// These errors are published as kinds of their own instead of the general "failed" kind with a
// stage name. The first is already an InstallFailure and passes through; the other two are
// PlatformErrors that the run has to turn into the matching kind.
TEST_F(InstallerTest, FailuresOfTheirOwnKindPassUnchanged)
{
    struct Row {
        const char *name;
        const char *failAt;
        std::exception_ptr error;
        InstallFailure published;
    };
    const Row rows[] = {
        {"a copy left open", "quit", std::make_exception_ptr(InstallFailure::stillOpen()), InstallFailure::stillOpen()},
        {"a full disk", "download", std::make_exception_ptr(PlatformError::fromErrno(28, QStringLiteral("Could not write"))),
         InstallFailure::noSpace()},
        {"a lost connection", "download",
         std::make_exception_ptr(PlatformError(QString(PlatformError::urlDomain), -1005, QStringLiteral("lost"))),
         InstallFailure::downloadFailed()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeStages local;
        local.failAt = QString::fromLatin1(row.failAt);
        local.failure = row.error;
        Installer *none = nullptr;
        Installer installer(local.operations(&none));
        runTask(installer.install());
        EXPECT_EQ(installer.failure(), row.published);
        // Both failing stages come after the work directory was made, so its removal is still
        // asked for once, whatever kind of failure is published.
        EXPECT_EQ(local.removed.size(), 1);
    }
}

// Version 2.0 has replaced 1.0 by the time the finish stage throws. The test expects the new
// bundle to stay, with no return to the old one.
TEST_F(InstallerTest, FailingOpenAfterPlacementKeepsTheBundleInPlace)
{
    // Real bundles, a real placement and a real removal of the work directory: only opening
    // fails.
    QTemporaryDir temp;
    const QString target = temp.filePath(QStringLiteral("Applications/Corvane.app"));
    SampleCorvane::makeBundle(target, InstallerConfig::bundleIdentifier(), QStringLiteral("1.0"));
    stages.copies = {Copy{target, QStringLiteral("1.0")}};
    stages.failAt = QStringLiteral("finish");
    // The feed, check, quit and finish stages stay fake; the ones that touch the disk are replaced
    // below.
    InstallerOperations ops = stages.operations(&slot);
    // Lies inside the Applications folder, so a work directory left behind would show up in the
    // listing at the end.
    const QString work = temp.filePath(QStringLiteral("Applications/.work"));
    ops.makeWorkDirectory = [work](const QString &) {
        QDir().mkpath(work);
        return work;
    };
    ops.upgradeByDelta = nullptr; // the release has no delta
    // Hands on a path without making a file there, which works because the unpack stage below
    // ignores its image and builds the bundle itself.
    ops.downloadRelease = [](const AppcastRelease &, const QString &dir, ProgressCallback) -> QCoro::Task<QString> {
        co_return dir + QStringLiteral("/C.dmg");
    };
    ops.unpackApp = [](const QString &, const QString &dir, const QString &) -> QCoro::Task<QString> {
        const QString bundle = dir + QStringLiteral("/Corvane.app");
        SampleCorvane::makeBundle(bundle, InstallerConfig::bundleIdentifier(), QStringLiteral("2.0"));
        co_return bundle;
    };
    ops.place = [](const QString &bundle, const QString &target, const AppcastRelease &release,
                   const QString &image) -> QCoro::Task<> {
        // The replaced copy is deleted outright, so the test puts nothing into the user's trash.
        PlacementTools tools{.trash = [](const QString &path) { FileManager::removeItem(path); }};
        return ::place(bundle, target, ReleaseImage{image, 0, QString(), release.version}, std::move(tools));
    };
    // Takes the place of the fake that always throws, which would leave the work directory behind.
    ops.removeItem = &FileManager::removeItem;
    // The installer from SetUp() is destroyed by this assignment, so the slot has to point at the
    // new one before a fetch reads it.
    installer = std::make_unique<Installer>(ops);
    slot = installer.get();

    runOnce();

    ASSERT_TRUE(installer->failure());
    EXPECT_THAT(installer->failure()->payload(), Text(StartsWith("Opening Corvane failed.\n")));
    const std::optional<Copy> placed = installedCopy(target);
    ASSERT_TRUE(placed);
    EXPECT_EQ(placed->build, QStringLiteral("2.0"));
    // Hidden entries are listed too, since ".work" begins with a dot and would otherwise go
    // unseen.
    EXPECT_EQ(QDir(temp.filePath(QStringLiteral("Applications"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Corvane.app")});
}

// The delta is tried first. Its bundle has to pass the same check as an unpacked one; without a
// bundle, or with a refused one, the run goes on to the full download, so a refused row logs
// "check" twice.
TEST_F(InstallerTest, AnUpgradeByDeltaTakesThePlaceOfTheImageOnlyWhenItsBundleChecksOut)
{
    const QString fromDelta = QStringLiteral("/work/dir/delta/Corvane.app");
    struct Row {
        const char *name;
        std::optional<QString> deltaBundle;
        bool refused;
        QStringList calls; // from the work directory on
        QString placed;
        QString image;
    };
    const Row rows[] = {
        {"built from the delta", fromDelta, false,
         {"workdir /home/u/Apps", "delta from 1.0", "check", "quit", "place", "finish"}, fromDelta, QString()},
        {"no delta", std::nullopt, false,
         {"workdir /home/u/Apps", "delta from 1.0", "download", "unpack", "check", "quit", "place", "finish"},
         "/work/dir/Corvane.app", "/work/dir/C.dmg"},
        {"the delta's bundle refused by the check", fromDelta, true,
         {"workdir /home/u/Apps", "delta from 1.0", "check", "download", "unpack", "check", "quit", "place", "finish"},
         "/work/dir/Corvane.app", "/work/dir/C.dmg"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FakeStages local;
        local.copies = {{QStringLiteral("/home/u/Apps/Corvane.app"), QStringLiteral("1.0")}};
        local.deltaBundle = row.deltaBundle;
        if (row.refused)
            local.refusedBundle = fromDelta;
        Installer *none = nullptr;
        Installer installer(local.operations(&none));
        runTask(installer.install());
        EXPECT_FALSE(installer.failure());
        // Cut from the work directory on, as the stages before it do not depend on the delta.
        EXPECT_EQ(local.calls.mid(local.calls.indexOf(QStringLiteral("workdir /home/u/Apps"))), row.calls);
        EXPECT_EQ(local.placed.first, row.placed);
        // Empty when the bundle came from the delta, as no image was downloaded to go with it.
        EXPECT_EQ(local.placedFrom.second, row.image);
        // A refused bundle has its removal asked for separately. The fake removal throws, and the
        // run still reaches the end.
        EXPECT_EQ(local.removed.contains(fromDelta), row.refused);
    }
}

TEST_F(InstallerTest, ProgressCallbackIsPassedThroughAndDroppedOnceTheInstallerIsGone)
{
    stages.progressValues = {0.1, 1.5};
    QSignalSpy spy(installer.get(), &Installer::progressChanged);
    runOnce();
    EXPECT_EQ(installer->progress(), 1.5); // no clamping
    // One signal for each of the two reported values. The start of the run adds none, as progress
    // is already 0.0.
    EXPECT_EQ(spy.count(), 2);

    // A delivery after the installer has gone must not touch the memory it had: that memory
    // is kept here, filled with a pattern, and must still hold it afterwards.
    alignas(Installer) std::array<std::byte, sizeof(Installer)> storage;
    // Built in storage that the test owns and ended by an explicit destructor call, so the bytes
    // can still be read once the object is gone.
    auto *gone = new (storage.data()) Installer(stages.operations(&slot));
    slot = gone;
    runTask(gone->install());
    // The second run has overwritten the callback of the first, so this one belongs to the
    // installer in `storage`.
    const ProgressCallback callback = stages.progress;
    slot = nullptr;
    gone->~Installer();
    constexpr std::byte pattern{0xA5};
    // Filled after the destructor has run, so a byte that differs later can only have been written
    // by the callback. A stray store of 0.7 would break the pattern.
    storage.fill(pattern);
    callback(0.7);
    EXPECT_TRUE(std::all_of(storage.begin(), storage.end(), [](std::byte b) { return b == pattern; }));
}

} // namespace

#include "installer_test.moc"
