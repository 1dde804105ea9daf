/*
 * Checks waitUntilTerminated(): it gives true once a copy has ended, and the copy's current state
 * when cancelled. FakeCopy lets a test set the state and the report separately and counts
 * connections, which shows when observing starts and stops. Tests that must act during the wait
 * start it through keep() or a local coroutine, then emit, cancel and poll for the result; two
 * tests use real processes.
 */
#include "kit/apps/waituntilterminated.h"

#include "kit/apps/cancellation.h"
#include "tests/apps/testcopies.h"
#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using SampleCorvane::Copy;

// Runs `wait` while the test goes on; `result` is set when it ends.
QCoro::Task<> keep(QCoro::Task<bool> wait, std::optional<bool> &result)
{
    // Stays empty as long as the wait is suspended, which is how tests tell "pending" from "ended
    // with false". The optional is held by reference and must outlive the task.
    result = co_await wait;
}

TEST(WaitUntilTerminated, endsWhenARealCopyExits)
{
    QTemporaryDir dir;
    Copy copy(SampleCorvane::makeBundle(dir.filePath(QStringLiteral("Corvane.app")), QStringLiteral("com.corvane.test.wait")),
              {.quitDelay = std::chrono::milliseconds(200)});
    auto application = runningApplicationForProcess(copy.pid());
    // Asked before the wait starts; the 200 ms quit delay keeps the process alive long enough for
    // its exit to fall within the wait.
    ASSERT_TRUE(application->terminate());
    EXPECT_TRUE(runTask(waitUntilTerminated(application)));
    EXPECT_TRUE(copy.timeOf(QLatin1StringView("exit")).has_value());
}

TEST(WaitUntilTerminated, aCopyThatEndedBeforeTheWaitIsReportedAtOnce)
{
    auto copy = std::make_shared<FakeCopy>();
    copy->terminated = true;
    EXPECT_TRUE(runTask(waitUntilTerminated(copy)));
    // No connection may be left behind, even when the wait had nothing to wait for.
    EXPECT_EQ(copy->observers(), 0);
}

TEST(WaitUntilTerminated, aReportOfStillRunningLeavesTheWaitPending)
{
    auto copy = std::make_shared<FakeCopy>();
    std::optional<bool> result;
    auto running = keep(waitUntilTerminated(copy), result);
    // A report alone must not end the wait; its value has to be true.
    Q_EMIT copy->terminatedChanged(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(result.has_value());

    copy->end();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(copy->observers(), 0) << "the observation ends with the wait";
}

TEST(WaitUntilTerminated, cancellingEndsTheWaitAtOnceWithTheCurrentState)
{
    for (const bool endedMeanwhile : {false, true}) {
        SCOPED_TRACE(endedMeanwhile ? "copy ended unreported" : "copy still running");
        auto copy = std::make_shared<FakeCopy>();
        Cancellation cancellation;
        std::optional<bool> result;
        auto running = keep(waitUntilTerminated(copy, &cancellation), result);
        QCoreApplication::processEvents();
        // Makes sure the wait is really suspended, so that what ends it below is the cancellation.
        ASSERT_FALSE(result.has_value());

        copy->terminated = endedMeanwhile; // without a report: only the cancellation reads it
        cancellation.cancel();
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
        // The result follows isTerminated() at that moment: false for a running copy, true for one
        // that ended without a report.
        EXPECT_EQ(result, endedMeanwhile);
        EXPECT_EQ(copy->observers(), 0);
    }
}

TEST(WaitUntilTerminated, aWaitCancelledOnEntryNeverObserves)
{
    auto copy = std::make_shared<FakeCopy>();
    Cancellation cancellation;
    cancellation.cancel();
    EXPECT_FALSE(runTask(waitUntilTerminated(copy, &cancellation)));
    // observers() would also be 0 after a disconnect; this counter never goes down, so it proves
    // no connection was ever made.
    EXPECT_EQ(copy->observations, 0);
}

TEST(WaitUntilTerminated, racingResumesEndTheWaitOnce)
{
    auto copy = std::make_shared<FakeCopy>();
    Cancellation cancellation;
    int ends = 0;
    std::optional<bool> result;
    const auto body = [&]() -> QCoro::Task<> {
        result = co_await waitUntilTerminated(copy, &cancellation);
        // Counts how often the coroutine gets past the wait; a second resume would make it 2 or
        // crash.
        ++ends;
    };
    auto counting = body();
    // A report and a cancellation in the same turn of the loop, then more reports.
    copy->end();
    cancellation.cancel();
    Q_EMIT copy->terminatedChanged(true);
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    // Lets any further resume still queued run before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(result, true);
}

TEST(WaitUntilTerminated, aCancelledWaitOfARealCopyReportsItStillRunning)
{
    QTemporaryDir dir;
    Copy copy(SampleCorvane::makeBundle(dir.filePath(QStringLiteral("Corvane.app")), QStringLiteral("com.corvane.test.wait")),
              {.ignoreTerm = true});
    auto application = runningApplicationForProcess(copy.pid());
    // True means only that the request was delivered; this copy ignores it and keeps running.
    ASSERT_TRUE(application->terminate());
    Cancellation cancellation;
    QTimer::singleShot(50, &cancellation, &Cancellation::cancel);
    EXPECT_FALSE(runTask(waitUntilTerminated(application, &cancellation)));
    EXPECT_FALSE(copy.hasExited());
}

} // namespace
