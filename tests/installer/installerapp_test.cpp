#include "installer/installerapp.h"
#include "installer/installerview.h"
#include "tests/installer/fakeruns.h"
#include "tests/support/runtask.h"

#include <QAccessible>
#include <QApplication>
#include <QScopeGuard>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Each test answers under its own socket, so tests never meet each other or a real installer.
class AppTest : public ::testing::Test
{
protected:
    QString instanceName() const { return folder.filePath(QStringLiteral("installer")); }

    // Lets queued work (the run started by showing the window) happen.
    static void settle()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    FakeRuns fake;
};

TEST_F(AppTest, StartShowsOneTitledWindowAndRunsWithoutInput)
{
    fake.holdAtFeed = true;
    InstallerApp app(instanceName(), fake.operations());
    const auto endRun = qScopeGuard([this] { fake.releaseNow(); });
    ASSERT_TRUE(app.start());

    EXPECT_TRUE(app.window().isVisible());
    EXPECT_EQ(app.window().windowTitle(), QStringLiteral("Install Corvane"));
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(&app.window());
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Install Corvane"));
    EXPECT_FALSE(app.window().windowIcon().isNull());
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_TRUE(waitUntil([&] { return fake.runs == 1; }));
    EXPECT_TRUE(app.installer().isInstalling());
    EXPECT_EQ(QApplication::topLevelWidgets().count(&app.window()), 1);
    for (QWidget *window : QApplication::topLevelWidgets())
        EXPECT_TRUE(window == &app.window() || !window->isVisible()) << "only one window";
}

// The password prompt is awaited, not waited on: the event loop keeps turning (the window
// keeps painting and answering) for the whole time a fake prompt stays open.
TEST_F(AppTest, TheWindowKeepsAnsweringWhileThePasswordPromptIsOpen)
{
    fake.promptElevation = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("sleep 2; exit 126")};
    InstallerApp app(instanceName(), fake.operations());
    int ticksDuringPrompt = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (fake.promptOpen)
            ++ticksDuringPrompt;
    });
    tick.start();
    ASSERT_TRUE(app.start());

    EXPECT_TRUE(waitUntil([&] { return fake.promptOpen; }));
    EXPECT_TRUE(waitUntil([&] { return app.installer().failure().has_value(); }));
    EXPECT_GT(ticksDuringPrompt, 0);
    ASSERT_TRUE(app.installer().failure());
    EXPECT_EQ(app.installer().failure()->kind(), InstallFailure::Case::passwordCancelled);
}

// Showing the window's content starts a run; the installer's guard makes a show during a run
// do nothing, and the window system's restore of a minimised window is not a new show.
struct Reshow {
    const char *name;
    bool failFirstRun;
    std::function<void(QWidget &window)> reshow;
    int runs;
};

TEST_F(AppTest, ShowingTheWindowAgain)
{
    const auto hideAndShow = [](QWidget &w) {
        w.hide();
        w.show();
    };
    const auto minimiseAndRestore = [](QWidget &w) {
        w.setWindowState(Qt::WindowMinimized);
        w.setWindowState(Qt::WindowNoState);
    };
    const std::vector<Reshow> rows = {
        {"shown again during a run", false, hideAndShow, 1},
        {"restored during a run", false, minimiseAndRestore, 1},
        {"restored after a failure", true, minimiseAndRestore, 1},
        {"shown again after a failure", true, hideAndShow, 2},
    };
    for (const Reshow &row : rows) {
        SCOPED_TRACE(row.name);
        FakeRuns runs;
        if (row.failFirstRun)
            runs.feedFailure = InstallFailure::downloadFailed();
        InstallerApp app(instanceName(), runs.operations());
        const auto endRun = qScopeGuard([&runs] { runs.releaseNow(); });
        ASSERT_TRUE(app.start());
        ASSERT_TRUE(waitUntil([&] { return runs.runs == 1; }));
        ASSERT_EQ(app.installer().hasFailure(), row.failFirstRun);

        row.reshow(app.window());
        settle();

        EXPECT_EQ(runs.runs, row.runs);
    }
}

TEST_F(AppTest, ASecondLaunchBringsTheFirstWindowForwardAndLeaves)
{
    fake.holdAtFeed = true;
    InstallerApp first(instanceName(), fake.operations());
    const auto endRun = qScopeGuard([this] { fake.releaseNow(); });
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(waitUntil([&] { return fake.runs == 1; }));
    first.window().setWindowState(Qt::WindowMinimized);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    FakeRuns secondRuns;
    InstallerApp second(instanceName(), secondRuns.operations());
    EXPECT_FALSE(second.start());

    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &first.window(); }));
    EXPECT_FALSE(first.window().isMinimized());
    settle();
    EXPECT_FALSE(second.window().isVisible());
    EXPECT_EQ(secondRuns.runs, 0);
    EXPECT_EQ(fake.runs, 1);
}

TEST_F(AppTest, ASocketLeftByACrashedRunDoesNotStopTheNextLaunch)
{
    // Nobody answers on what is already at the name.
    QFile leftover(instanceName());
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    fake.holdAtFeed = true;
    InstallerApp first(instanceName(), fake.operations());
    const auto endRun = qScopeGuard([this] { fake.releaseNow(); });
    ASSERT_TRUE(first.start());

    // And the launch after it finds this one.
    FakeRuns secondRuns;
    InstallerApp second(instanceName(), secondRuns.operations());
    EXPECT_FALSE(second.start());
    settle();
    EXPECT_EQ(secondRuns.runs, 0);
}

} // namespace
