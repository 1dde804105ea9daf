/*
 * Checks, over a real private D-Bus session bus, that an install publishes its download progress
 * as launcher-entry updates and clears them when the run or the entry ends. The fixture starts a
 * dbus-daemon and opens two named connections to it: the entry under test sends on one, and a Dock
 * on the other records what arrives. FakeRuns scripts the runs that drive the Installer. Delivery
 * is asynchronous, so the tests wait with waitUntil for a number of updates before they compare
 * values.
 */
#include "installer/launcherentry.h"
#include "kit/run/installer.h"
#include "tests/installer/fakeruns.h"
#include "tests/support/runtask.h"

#include <QDBusConnection>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString desktopFileId = QStringLiteral("install-corvane.desktop");

struct Update {
    QString appUri;
    double progress;
    bool visible;
};

// Hears the launcher-entry updates on a bus, as a dock does.
class Dock : public QObject
{
    Q_OBJECT

public:
    QList<Update> updates;

public Q_SLOTS:
    void update(const QString &appUri, const QVariantMap &properties)
    {
        // A property missing from the map reads as 0.0 or false, so an update without
        // progress-visible counts as hidden.
        updates.append({appUri, properties.value(QStringLiteral("progress")).toDouble(),
                        properties.value(QStringLiteral("progress-visible")).toBool()});
    }
};

// A private session bus with no dock on it: the installer's connection and the test's
// listening one.
class LauncherEntryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here still runs TearDown, which therefore has to cope with null pointers and a
        // daemon that was never started.
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "no dbus-daemon here";
        // With --nofork the bus stays a child of this process, so TearDown can kill it. The
        // address printed on standard output is how the test learns where to connect.
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                      QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(waitUntil([this] { return daemon.canReadLine(); })) << "the bus gave no address";
        const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
        sender = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("installer")));
        listener = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, QStringLiteral("dock")));
        ASSERT_TRUE(sender->isConnected());
        ASSERT_TRUE(listener->isConnected());
        // The empty service and path match any sender and object, so only the interface and signal
        // name select what the dock hears.
        ASSERT_TRUE(listener->connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                      QStringLiteral("Update"), &dock, SLOT(update(QString, QVariantMap))));
        entry = std::make_unique<LauncherEntry>(installer, desktopFileId, *sender);
    }

    void TearDown() override
    {
        fake.releaseNow();
        // The entry goes while its connection is still open, because destroying it can send a
        // last, clearing update.
        entry.reset();
        sender.reset();
        listener.reset();
        // Qt keeps named connections in a table for the whole process. Without this the next test
        // would get the old connection, to a dead bus, under the same name.
        QDBusConnection::disconnectFromBus(QStringLiteral("installer"));
        QDBusConnection::disconnectFromBus(QStringLiteral("dock"));
        daemon.kill();
        daemon.waitForFinished();
    }

    QList<double> shownValues() const
    {
        QList<double> values;
        for (const Update &update : dock.updates) {
            EXPECT_EQ(update.appUri, QStringLiteral("application://install-corvane.desktop"));
            if (update.visible)
                values << update.progress;
        }
        return values;
    }

    QProcess daemon;
    std::unique_ptr<QDBusConnection> sender;
    std::unique_ptr<QDBusConnection> listener;
    Dock dock;
    FakeRuns fake;
    Installer installer{fake.operations()};
    // Declared after the installer it watches, so it is destroyed before it.
    std::unique_ptr<LauncherEntry> entry;
};

TEST_F(LauncherEntryTest, ShowsTheDownloadRisingAndClearsItWhenTheRunEnds)
{
    // Steps finer than a percent are one update.
    fake.earlierProgress = {0.1, 0.101, 0.25};
    fake.downloadProgress = 0.4;
    // The run is left going: the download stays at 0.4 until fake.release().
    installer.install();
    ASSERT_TRUE(waitUntil([this] { return dock.updates.size() >= 3; }));
    EXPECT_EQ(shownValues(), (QList<double>{0.1, 0.25, 0.4}));

    fake.release(); // the download fails: the run ends
    ASSERT_TRUE(waitUntil([this] { return dock.updates.size() >= 4; }));
    EXPECT_FALSE(dock.updates.last().visible);
    EXPECT_FALSE(installer.isInstalling());

    // "Try Again" shows it again from the start of the next download.
    installer.install();
    // Three shown updates, one clearing update and three more make seven. shownValues leaves out
    // the hidden one, so six values remain.
    ASSERT_TRUE(waitUntil([this] { return dock.updates.size() >= 7; }));
    EXPECT_EQ(shownValues(), (QList<double>{0.1, 0.25, 0.4, 0.1, 0.25, 0.4}));
}

TEST_F(LauncherEntryTest, ARunWithoutADownloadSendsNothing)
{
    fake.feedFailure = InstallFailure::downloadFailed();
    runTask(installer.install());
    // The bus delivers in order: a later update would arrive after anything sent so far.
    entry.reset();
    // The first entry is already gone, so the next run can only be announced by the probe. Had the
    // failed run sent anything, that update would stand first, under the other desktop file's
    // name.
    LauncherEntry probe(installer, QStringLiteral("probe.desktop"), *sender);
    fake.feedFailure.reset();
    installer.install();
    ASSERT_TRUE(waitUntil([this] { return !dock.updates.isEmpty(); }));
    EXPECT_EQ(dock.updates.first().appUri, QStringLiteral("application://probe.desktop"));
}

TEST_F(LauncherEntryTest, GoingAwayDuringADownloadClearsTheIcon)
{
    installer.install();
    ASSERT_TRUE(waitUntil([this] { return dock.updates.size() == 1; }));
    entry.reset(); // the process is ending
    ASSERT_TRUE(waitUntil([this] { return dock.updates.size() == 2; }));
    EXPECT_FALSE(dock.updates.last().visible);
}

TEST(LauncherEntryWithoutBus, ARunGoesOnWithoutASessionBus)
{
    FakeRuns fake;
    Installer installer(fake.operations());
    const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                QStringLiteral("none"));
    const auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("none")); });
    ASSERT_FALSE(none.isConnected());
    {
        LauncherEntry entry(installer, desktopFileId, none);
        fake.downloadFailure = InstallFailure::noSpace();
        installer.install();
        fake.release();
        ASSERT_TRUE(waitUntil([&installer] { return !installer.isInstalling(); }));
    }
    // The run ends with the download's own failure, so the missing bus has not changed its
    // outcome.
    EXPECT_EQ(installer.failure(), InstallFailure::noSpace());
}

} // namespace

#include "launcherentry_test.moc"
