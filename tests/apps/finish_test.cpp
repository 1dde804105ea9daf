/*
 * Checks the order of steps in finish() and what a failure does to it: open the bundle, run the
 * disk image step, terminate. Steps supplies callbacks that append to one shared log, so a test
 * compares the whole sequence at once. A failed open reaches the caller and stops the rest, while
 * a failed disk image step is swallowed and terminate still runs. The last test passes no open
 * callback, so the default one meets a missing path.
 */
#include "kit/apps/finish.h"

#include "kit/failure/installererror.h"
#include "platform/platformerror.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Stand-ins for the three steps that write down what happened, in order.
struct Steps {
    QStringList log;
    // Set these before calling finish(); each is read only after its step's pause, so the failure
    // arrives asynchronously.
    bool openFails = false;
    bool detachFails = false;

    // Taken by value: the coroutine frame keeps its own string, which is still needed after the
    // pause.
    QCoro::Task<> open(QString bundle)
    {
        log << QStringLiteral("open ") + bundle;
        // Opening takes a while: nothing else may happen meanwhile.
        co_await QCoro::sleepFor(20ms);
        if (openFails)
            throw PlatformError::fromErrno(ENOENT, QStringLiteral("Could not open ") + bundle,
                                           PlatformError::Access::Read);
        log << QStringLiteral("opened");
    }
    QCoro::Task<> detach()
    {
        // Logged before the pause and the throw, so the entry proves the step began even if it
        // then fails.
        log << QStringLiteral("detach");
        co_await QCoro::sleepFor(5ms);
        if (detachFails)
            throw InstallerError(QStringLiteral("The disk image could not be found."));
    }
    void terminate() { log << QStringLiteral("terminate"); }

    QCoro::Task<> finish(const QString &bundle)
    {
        // The leading :: picks the function under test; a plain finish would find this member. The
        // callbacks hold `this`, so Steps must outlive the task.
        return ::finish(bundle, {.open = [this](const QString &b) { return open(b); },
                                 .detachOwnDiskImageAfterExit = [this] { return detach(); },
                                 .terminate = [this] { terminate(); }});
    }
};

TEST(Finish, opensThenDetachesThenQuitsOnce)
{
    Steps steps;
    runTask(steps.finish(QStringLiteral("/Applications/Corvane.app")));
    EXPECT_THAT(steps.log, ElementsAre("open /Applications/Corvane.app", "opened", "detach", "terminate"));
}

TEST(Finish, aFailingOwnImageStepStillQuits)
{
    Steps steps;
    steps.detachFails = true;
    EXPECT_NO_THROW(runTask(steps.finish(QStringLiteral("/Applications/Corvane.app"))));
    // Same log as the successful run: the exception from detach changes nothing that follows.
    EXPECT_THAT(steps.log, ElementsAre("open /Applications/Corvane.app", "opened", "detach", "terminate"));
}

TEST(Finish, anOpenFailureIsThrownUnchangedAndNothingElseHappens)
{
    Steps steps;
    steps.openFails = true;
    EXPECT_PLATFORM_ERROR(runTask(steps.finish(QStringLiteral("/nowhere/Corvane.app"))),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
    EXPECT_THAT(steps.log, ElementsAre("open /nowhere/Corvane.app"));
}

TEST(Finish, theRealOpenOfAnUnopenableLocationNeitherDetachesNorQuits)
{
    QTemporaryDir dir;
    QStringList log;
    EXPECT_PLATFORM_ERROR(runTask(finish(dir.filePath(QStringLiteral("Missing.app")),
                                         {.detachOwnDiskImageAfterExit = [&]() -> QCoro::Task<> {
                                              log << QStringLiteral("detach");
                                              co_return;
                                          },
                                          .terminate = [&] { log << QStringLiteral("terminate"); }})),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
    EXPECT_TRUE(log.isEmpty());
}

} // namespace
