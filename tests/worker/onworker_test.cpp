/*
 * Checks that work handed to onWorker runs off the calling thread, and that its value or its
 * exception comes back to the caller. Each test passes the resulting task to runTask and judges
 * what that returns or throws. The last one also needs the caller's event loop to keep turning
 * meanwhile.
 */
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "kit/worker/onworker.h"
#include "platform/platformerror.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QThread>
#include <QTimer>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using testing::Eq;
using testing::Property;
using testing::Throws;

TEST(OnWorker, ReturnsWhatTheWorkComputedOnAnotherThread)
{
    // Taken before the work starts, since currentThread() inside the lambda names the thread that
    // runs it.
    QThread *const caller = QThread::currentThread();
    const auto result = runTask(onWorker([caller] { return std::make_pair(QThread::currentThread() != caller, 42); }));
    EXPECT_TRUE(result.first);
    EXPECT_EQ(result.second, 42);
}

// The pool hands these back wrapped in QUnhandledException; the caller sees the original.
TEST(OnWorker, RethrowsWhatTheWorkThrewAsItWasThrown)
{
    EXPECT_THAT([] { runTask(onWorker([] { throw InstallerError(QStringLiteral("No release.")); })); },
                Throws<InstallerError>(Property(&InstallerError::description, QStringLiteral("No release."))));
    // A lambda that only throws would deduce void; the explicit int covers work with a result.
    EXPECT_THAT([] { runTask(onWorker([]() -> int { throw InstallFailure::unsupportedMacOS(QStringLiteral("14.0")); })); },
                Throws<InstallFailure>(Eq(InstallFailure::unsupportedMacOS(QStringLiteral("14.0")))));
    EXPECT_THAT(
        [] { runTask(onWorker([] { throw PlatformError(QStringLiteral("NSPOSIXErrorDomain"), 2, QStringLiteral("gone")); })); },
        Throws<PlatformError>(IsPlatformError(QStringLiteral("NSPOSIXErrorDomain"), 2)));
}

TEST(OnWorker, TheEventLoopRunsWhileTheWorkRuns)
{
    // The work ends only once a timer of the calling thread has fired.
    std::atomic<bool> released = false;
    QTimer::singleShot(10ms, [&released] { released = true; });
    EXPECT_TRUE(runTask(onWorker([&released] {
        // Bounded, so a blocked event loop yields false after some ten seconds instead of a hang.
        for (int waited = 0; !released && waited < 10'000; ++waited)
            std::this_thread::sleep_for(1ms);
        return released.load();
    })));
}
