/*
 * Drives quitRunningCopies() with real sample processes, and once with a fake, to pin down whom it
 * asks, when it waits and when it gives up. Each real copy is wrapped in a SpiedCopy, which counts
 * the requests made, while the copy's own record shows the requests that arrived. Copies are
 * handled one after another, and one that stays open ends the run with a stillOpen failure before
 * the next is asked. quit() runs the task under a watchdog, so a wait that should have ended early
 * shows up as a failure.
 */
#include "kit/apps/quitrunningcopies.h"

#include "kit/apps/cancellation.h"
#include "tests/apps/testcopies.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using SampleCorvane::Behaviour;
using SampleCorvane::Copy;
using Case = InstallFailure::Case;
using ::testing::Throws;

// Long enough that only a copy's exit (or a cancellation) can end a wait before the watchdog.
constexpr auto noTimeLimit = std::chrono::hours(1);

class QuitRunningCopiesTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Declared after `dir` because its initializer uses it; members are initialized in declaration
    // order.
    const QString program =
        SampleCorvane::makeBundle(dir.filePath(QStringLiteral("Corvane.app")), QStringLiteral("com.corvane.test.quit"));

    // Process and spy are separate objects: the Copy controls and records the process, the spy
    // stands in for it in the list handed to quitRunningCopies().
    static std::shared_ptr<SpiedCopy> spy(const Copy &copy)
    {
        return std::make_shared<SpiedCopy>(runningApplicationForProcess(copy.pid()));
    }

    // Counts what the process itself wrote down, which can differ from terminateCalls when
    // onTerminate sends nothing.
    static int quitRequestsReceived(const Copy &copy) { return copy.record().filter(QStringLiteral("term ")).size(); }

    static void quit(RunningApplications copies, std::chrono::milliseconds timeout,
                     const Cancellation *cancellation = nullptr)
    {
        // The 10 s are runTask()'s watchdog, far below noTimeLimit, so a test using that limit
        // cannot pass by timing out.
        runTask(quitRunningCopies(std::move(copies), timeout, cancellation), 10s);
    }

    // The failure of a copy left open.
    static auto stillOpen() { return Throws<InstallFailure>(IsFailure(Case::stillOpen)); }
};

TEST_F(QuitRunningCopiesTest, anEmptyListReturnsAtOnce)
{
    bool done = false;
    // The closure has a name because the coroutine reaches `done` through it; a temporary closure
    // would be gone after a suspension.
    const auto body = [&]() -> QCoro::Task<> {
        co_await quitRunningCopies(RunningApplications(), noTimeLimit, nullptr);
        done = true;
    };
    // A QCoro task starts running when called and returns at its first real suspension, so `done`
    // is already true here only if nothing suspended.
    auto running = body();
    EXPECT_TRUE(done) << "finished without waiting for the event loop";
}

TEST_F(QuitRunningCopiesTest, aCopyThatHasEndedIsNotAsked)
{
    Copy ended(program);
    const auto endedCopy = spy(ended);
    ::kill(pid_t(ended.pid()), SIGUSR1);
    // The signal is asynchronous; without this wait the copy could still be running when the list
    // is processed.
    ASSERT_TRUE(waitUntil([&] { return ended.hasExited(); }));

    EXPECT_NO_THROW(quit({endedCopy}, noTimeLimit));
    EXPECT_EQ(endedCopy->terminateCalls, 0);
}

TEST_F(QuitRunningCopiesTest, eachCopyIsAskedOnceTheOneBeforeItHasQuit)
{
    Copy first(program, {.quitDelay = 200ms});
    Copy second(program, {.quitDelay = 100ms});
    const auto firstCopy = spy(first);
    const auto secondCopy = spy(second);

    EXPECT_NO_THROW(quit({firstCopy, secondCopy}, noTimeLimit));

    EXPECT_EQ(firstCopy->terminateCalls, 1);
    EXPECT_EQ(secondCopy->terminateCalls, 1);
    // Both times are optional, so they are checked before being dereferenced below.
    ASSERT_TRUE(first.timeOf(QLatin1StringView("exit")) && second.timeOf(QLatin1StringView("term")));
    // The first copy takes 200 ms to quit. Had both been asked together, the second's "term" would
    // come before the first's "exit".
    EXPECT_LT(*first.timeOf(QLatin1StringView("exit")), *second.timeOf(QLatin1StringView("term")));
    for (Copy *copy : {&first, &second}) {
        const auto status = copy->waitForExit();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "quit by itself, never killed";
        EXPECT_EQ(quitRequestsReceived(*copy), 1);
    }
}

TEST_F(QuitRunningCopiesTest, aCopyThatStaysOpenFailsAfterTheTimeoutAndIsLeftRunning)
{
    Copy stubborn(program, {.ignoreTerm = true});
    Copy next(program);
    const auto stubbornCopy = spy(stubborn);
    const auto nextCopy = spy(next);

    // 200 ms is the copy's time to quit; since it ignores the request, the whole of it passes
    // before the failure.
    EXPECT_THAT(once([&] { quit({stubbornCopy, nextCopy}, 200ms); }), stillOpen());

    EXPECT_EQ(quitRequestsReceived(stubborn), 1);
    EXPECT_FALSE(stubborn.hasExited()) << "asked, never forced";
    // The failure ends the run, so the second copy gets neither a call nor a signal.
    EXPECT_EQ(nextCopy->terminateCalls, 0);
    EXPECT_EQ(quitRequestsReceived(next), 0);
}

TEST_F(QuitRunningCopiesTest, anUndeliveredRequest)
{
    struct Row {
        const char *name;
        bool endsMeanwhile;
        bool fails;
    };
    // Both rows return false from the request; only the copy's state afterwards decides between
    // failing and going on.
    for (const Row &row : {Row{"copy still runs: fails at once, the next copy is not asked", false, true},
                           Row{"copy ended meanwhile: goes on", true, false}}) {
        SCOPED_TRACE(row.name);
        Copy copy(program);
        Copy next(program);
        const auto spied = spy(copy);
        const auto nextCopy = spy(next);
        const qint64 pid = copy.pid();
        spied->onTerminate = [&row, pid, &copy](RunningApplication &) {
            if (row.endsMeanwhile) {
                ::kill(pid_t(pid), SIGUSR1);
                // Waiting here makes sure the process has ended before the request reports false.
                EXPECT_TRUE(copy.waitForExit());
            }
            return false;
        };

        // With no time-out to speak of, only an immediate decision finishes before the watchdog.
        const auto quitting = once([&] { quit({spied, nextCopy}, noTimeLimit); });
        if (row.fails) {
            EXPECT_THAT(quitting, stillOpen());
            EXPECT_EQ(nextCopy->terminateCalls, 0);
        } else {
            EXPECT_NO_THROW(quitting());
            EXPECT_EQ(nextCopy->terminateCalls, 1);
        }
    }
}

TEST_F(QuitRunningCopiesTest, aCopyThatEndsBeforeItsWaitBeginsIsSeenTerminated)
{
    Copy copy(program);
    const auto spied = spy(copy);
    // The copy is gone by the time the request returns, before any observation starts.
    spied->onTerminate = [&copy](RunningApplication &real) {
        // The real request goes out first, and its own result is returned, so the only thing
        // changed is the timing.
        const bool sent = real.terminate();
        EXPECT_TRUE(waitUntil([&] { return copy.hasExited(); }, 5s));
        return sent;
    };
    EXPECT_NO_THROW(quit({spied}, noTimeLimit));
}

TEST_F(QuitRunningCopiesTest, whenTimeIsUpTheCopysActualStateDecides)
{
    // Ends halfway through its time, but no report of it ever arrives.
    auto silent = std::make_shared<FakeCopy>();
    // Sets the flag without emitting terminatedChanged. The copy is the timer's context object, so
    // the lambda cannot run after it is destroyed.
    QTimer::singleShot(50ms, silent.get(), [&] { silent->terminated = true; });
    // No signal can end this wait early: at 300 ms isTerminated() has been true for about 250 ms,
    // and that must count as success.
    EXPECT_NO_THROW(quit({silent}, 300ms));
}

TEST_F(QuitRunningCopiesTest, cancellingTheRunEndsTheWaitAtOnce)
{
    Copy stubborn(program, {.ignoreTerm = true});
    Copy next(program);
    const auto stubbornCopy = spy(stubborn);
    const auto nextCopy = spy(next);
    Cancellation cancellation;
    QTimer::singleShot(100ms, &cancellation, &Cancellation::cancel);

    // A cancelled wait ends in the same failure as a time-out, because the copy is still open.
    EXPECT_THAT(once([&] { quit({stubbornCopy, nextCopy}, noTimeLimit, &cancellation); }), stillOpen());
    EXPECT_EQ(nextCopy->terminateCalls, 0);
    EXPECT_FALSE(stubborn.hasExited());
}

} // namespace
