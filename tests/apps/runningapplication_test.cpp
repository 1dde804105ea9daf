/*
 * Checks RunningApplication and the lookup by bundle identifier against real sample processes. The
 * first group takes an application from a process number, asks it to quit and follows its reports,
 * including processes that are unreaped or already gone. The second group compares the process
 * numbers found for an identifier with those of the copies started, also after a copy's bundle was
 * moved, removed or replaced. Reports arrive through the event loop, so the tests poll with
 * waitUntil() before checking later states.
 */
#include "platform/runningapplication.h"

#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"

#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

namespace {

using SampleCorvane::Copy;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Reduces a list to process numbers, which can be compared with Copy::pid(); the application
// objects themselves are created anew by the lookup.
QList<qint64> pidsOf(const RunningApplications &applications)
{
    QList<qint64> pids;
    for (const auto &application : applications)
        pids << application->processIdentifier();
    return pids;
}

// Identifiers of their own, so copies other tests leave running never match.
QString identifier(const char *name)
{
    // The test's own process number ends the identifier: "watch" in process 4242 gives
    // com.corvane.test.watch.4242, so test programs running side by side do not find each other's
    // copies.
    return QStringLiteral("com.corvane.test.%1.%2").arg(QLatin1String(name)).arg(QCoreApplication::applicationPid());
}

class RunningApplicationTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // `dir`, `bundle` and `program` must stay in this order, as each initializer uses the member
    // before it.
    const QString bundle = dir.filePath(QStringLiteral("Corvane.app"));
    const QString program = SampleCorvane::makeBundle(bundle, identifier("watch"));
};

TEST_F(RunningApplicationTest, aRunningCopyEndsOnTheQuitRequestAndReportsIt)
{
    Copy copy(program);
    auto application = runningApplicationForProcess(copy.pid());
    QList<bool> reports;
    // The callback runs once during this call, with the current state, so `reports` must exist
    // before it.
    const auto observation = application->observeTerminated(application.get(), [&](bool t) { reports << t; });
    EXPECT_THAT(reports, ElementsAre(false)) << "the current state comes at once";
    EXPECT_FALSE(application->isTerminated());

    EXPECT_TRUE(application->terminate());
    // The process needs time to quit; waitUntil() lets the loop deliver the second report.
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }));
    EXPECT_THAT(reports, ElementsAre(false, true));
    EXPECT_TRUE(application->isTerminated());

    // Reaps the process, and must come after the checks above, which cover the time before anyone
    // has collected its exit status.
    const auto status = copy.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status)) << "it quit by itself, it was not killed";
    EXPECT_EQ(copy.record().filter(QStringLiteral("term ")).size(), 1);
}

TEST_F(RunningApplicationTest, anUnreapedProcessCountsAsTerminated)
{
    Copy copy(program);
    auto application = runningApplicationForProcess(copy.pid());
    ::kill(pid_t(copy.pid()), SIGUSR1);
    // The copy must have exited before the checks, yet stay unreaped: a zombie still has a process
    // number, so the mere existence of that number must not count as running.
    ASSERT_TRUE(waitUntil([&] { return copy.hasExited(); }));

    // Still a zombie: the test has not reaped it.
    EXPECT_TRUE(application->isTerminated());
    QList<bool> reports;
    const auto observation = application->observeTerminated(application.get(), [&](bool t) { reports << t; });
    // One report only: the state at the start is already final, so no change can follow.
    EXPECT_THAT(reports, ElementsAre(true));
}

TEST_F(RunningApplicationTest, aProcessGoneBeforeItIsWatchedCountsAsTerminated)
{
    // Kept outside the inner scope, which destroys the Copy; only the number remains when the
    // application is looked up.
    qint64 pid;
    {
        Copy copy(program);
        pid = copy.pid();
    }
    auto application = runningApplicationForProcess(pid);
    EXPECT_TRUE(application->isTerminated());
    // There is nobody left to ask, so the request reports that it was not delivered.
    EXPECT_FALSE(application->terminate());
}

TEST_F(RunningApplicationTest, noReportAfterTheObservationIsDisconnected)
{
    Copy copy(program);
    auto application = runningApplicationForProcess(copy.pid());
    int reports = 0;
    const auto observation = application->observeTerminated(application.get(), [&](bool) { ++reports; });
    // Disconnected before the quit request, so the one call counted is the report of the current
    // state made on connecting.
    QObject::disconnect(observation);
    application->terminate();
    ASSERT_TRUE(copy.waitForExit());
    ASSERT_TRUE(waitUntil([&] { return application->isTerminated(); }));
    // Gives a report that is still queued the chance to arrive; without it the count could be read
    // too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(reports, 1);
}

// Lists by bundle identifier.
class RunningApplicationsTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString makeBundle(const QString &name, const QString &id)
    {
        return SampleCorvane::makeBundle(dir.filePath(name), id);
    }
};

TEST_F(RunningApplicationsTest, findsTheCopiesOfOneIdentifierOnly)
{
    const QString corvane = identifier("corvane");
    const QString other = identifier("other");
    Copy first(makeBundle(QStringLiteral("Corvane.app"), corvane));
    Copy second(makeBundle(QStringLiteral("Elsewhere/Corvane.app"), corvane));
    Copy unrelated(makeBundle(QStringLiteral("Other.app"), other));
    // Runs the sample program outside a bundle, so it has no identifier and must turn up in none
    // of the lists, not even the one for an empty identifier.
    Copy bare(SampleCorvane::programPath());

    // Unordered, because the order in which the lookup returns copies is not part of what is
    // tested.
    EXPECT_THAT(pidsOf(runningApplications(corvane)), UnorderedElementsAre(first.pid(), second.pid()));
    EXPECT_THAT(pidsOf(runningApplications(other)), ElementsAre(unrelated.pid()));
    EXPECT_THAT(pidsOf(runningApplications(identifier("none"))), IsEmpty());
    EXPECT_THAT(pidsOf(runningApplications(QString())), IsEmpty());
}

TEST_F(RunningApplicationsTest, aFoundCopyIsWatched)
{
    const QString id = identifier("watched");
    Copy copy(makeBundle(QStringLiteral("Corvane.app"), id));
    // This object comes from the lookup and not from a process number, and must follow the process
    // just the same.
    const RunningApplications found = runningApplications(id);
    ASSERT_EQ(found.size(), 1);
    EXPECT_FALSE(found[0]->isTerminated());
    EXPECT_TRUE(found[0]->terminate());
    EXPECT_TRUE(waitUntil([&] { return found[0]->isTerminated(); }));
}

TEST_F(RunningApplicationsTest, copiesWhoseBundleChangedWhileTheyRun)
{
    // `change` runs while the copy is running; `found` says whether the lookup by the original
    // identifier must still return it.
    struct Row {
        const char *name;
        std::function<void(const QString &bundle, const QString &id)> change;
        bool found;
    };
    // A failed ASSERT returns only from this lambda, so the caller goes on, with the failure
    // recorded.
    const auto removeBundle = [](const QString &bundle) { ASSERT_TRUE(QDir(bundle).removeRecursively()); };
    const Row rows[] = {
        {"bundle moved away (to the Trash)",
         [&](const QString &bundle, const QString &) {
             ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("Trash"))));
             ASSERT_TRUE(QDir().rename(bundle, dir.filePath(QStringLiteral("Trash/Corvane.app"))));
         },
         true},
        {"bundle removed and a new one put in its place",
         [&](const QString &bundle, const QString &id) {
             removeBundle(bundle);
             SampleCorvane::makeBundle(bundle, id, QStringLiteral("2.0"));
         },
         true},
        {"bundle removed and another application put in its place",
         [&](const QString &bundle, const QString &) {
             removeBundle(bundle);
             // The path is the same but the identifier there is now another one, so the running
             // copy no longer counts under the old one.
             SampleCorvane::makeBundle(bundle, identifier("stranger"));
         },
         false},
        {"bundle removed and nothing in its place", [&](const QString &bundle, const QString &) { removeBundle(bundle); },
         false},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row number gives each row an identifier of its own, so a copy from one row cannot
        // match in the next. It is read here before n++ below advances it.
        const QString id = identifier("replaced") + QString::number(n);
        const QString bundle = dir.filePath(QStringLiteral("Replaced%1/Corvane.app").arg(n++));
        Copy copy(SampleCorvane::makeBundle(bundle, id));
        row.change(bundle, id);
        if (row.found)
            EXPECT_THAT(pidsOf(runningApplications(id)), ElementsAre(copy.pid()));
        else
            EXPECT_THAT(pidsOf(runningApplications(id)), IsEmpty());
        // Only the row that moves its bundle creates this folder; for the others there is nothing
        // to remove.
        QDir(dir.filePath(QStringLiteral("Trash"))).removeRecursively();
    }
}

} // namespace
