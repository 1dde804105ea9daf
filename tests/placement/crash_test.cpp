#include "tests/placement/bundles.h"
#include "tests/support/treesnapshot.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

// The placement killed at random moments while it replaces a copy: whenever it dies, a whole
// bundle, old or new, stands at the destination, and neither copy is lost.
namespace {

using Bundles::entries;
using Tree = TreeSnapshot;
using ::testing::Contains;

class Crash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QTemporaryDir scratch;
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("old.app")), QStringLiteral("1"));
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("new.app")), QStringLiteral("2"));
        oldCopy = snapshotTree(scratch.filePath(QStringLiteral("old.app")));
        newCopy = snapshotTree(scratch.filePath(QStringLiteral("new.app")));
    }

    // A fresh folder with the old copy in place and the new one in the work directory.
    void prepare(const QTemporaryDir &round)
    {
        Bundles::makeCorvane(round.filePath(QStringLiteral("Applications/Corvane.app")), QStringLiteral("1"));
        Bundles::makeCorvane(round.filePath(QStringLiteral("Applications/.install-corvane-1-work/Corvane.app")),
                             QStringLiteral("2"));
    }

    // Starts the placer, waits until it is ready, lets it go and kills it after `delay`
    // (never, for a negative delay). Gives whether it was still running when killed and how
    // long the placement ran.
    struct Run {
        bool killed = false;
        qint64 elapsedNs = 0;
    };
    Run placeAndKill(const QTemporaryDir &round, std::chrono::microseconds delay)
    {
        QProcess placer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), round.filePath(QStringLiteral("home")));
        placer.setProcessEnvironment(environment);
        placer.start(QStringLiteral(PLACER_PROGRAM),
                     {QStringLiteral("place"), QStringLiteral("--wait"),
                      round.filePath(QStringLiteral("Applications/.install-corvane-1-work/Corvane.app")),
                      round.filePath(QStringLiteral("Applications/Corvane.app"))});
        EXPECT_TRUE(placer.waitForReadyRead(10000));
        EXPECT_EQ(placer.readLine().trimmed(), "ready");
        QElapsedTimer timer;
        timer.start();
        placer.write("go\n");
        placer.waitForBytesWritten(10000);
        Run run;
        if (delay.count() >= 0) {
            std::this_thread::sleep_for(delay);
            run.killed = placer.state() == QProcess::Running;
            placer.kill();
        }
        placer.waitForFinished(10000);
        run.elapsedNs = timer.nsecsElapsed();
        if (!run.killed && placer.exitStatus() == QProcess::NormalExit) {
            EXPECT_EQ(placer.readAllStandardOutput().trimmed(), "placed");
        }
        return run;
    }

    // Every copy of a bundle that still exists in the round's folder, the Trash included.
    QList<Tree> bundlesIn(const QTemporaryDir &round)
    {
        QList<Tree> found;
        QDirIterator it(round.path(), {QStringLiteral("*.app"), QStringLiteral("*.app.*")},
                        QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.contains(QLatin1String(".app/")))
                found.append(snapshotTree(path));
        }
        return found;
    }

    Tree oldCopy;
    Tree newCopy;
};

TEST_F(Crash, KilledAnywhereTheDestinationHoldsAWholeCopy)
{
    // How long an uninterrupted placement takes, to spread the kills over it.
    qint64 longest = 0;
    for (int i = 0; i < 5; ++i) {
        QTemporaryDir round;
        prepare(round);
        longest = std::max(longest, placeAndKill(round, std::chrono::microseconds(-1)).elapsedNs);
        ASSERT_EQ(snapshotTree(round.filePath(QStringLiteral("Applications/Corvane.app"))), newCopy);
    }
    const qint64 spreadUs = std::max<qint64>(longest / 1000 * 3 / 2, 200);

    constexpr int rounds = 200;
    int killedMidway = 0;
    int killedBeforeSwap = 0;
    for (int i = 0; i < rounds; ++i) {
        QTemporaryDir round;
        prepare(round);
        const auto delay = std::chrono::microseconds(QRandomGenerator::global()->bounded(spreadUs));
        const Run run = placeAndKill(round, delay);
        killedMidway += run.killed;

        const Tree destination = snapshotTree(round.filePath(QStringLiteral("Applications/Corvane.app")));
        SCOPED_TRACE(QStringLiteral("round %1, killed after %2 us").arg(i).arg(delay.count()).toStdString());
        ASSERT_TRUE(destination == oldCopy || destination == newCopy);
        killedBeforeSwap += destination == oldCopy;
        // Neither copy is lost: the other one is still in the folder, its work directory or
        // the Trash.
        const QList<Tree> all = bundlesIn(round);
        EXPECT_THAT(all, Contains(oldCopy));
        EXPECT_THAT(all, Contains(newCopy));
    }
    RecordProperty("rounds", rounds);
    RecordProperty("killed_midway", killedMidway);
    RecordProperty("killed_before_swap", killedBeforeSwap);
    std::cout << "[ crash    ] " << rounds << " kills, " << killedMidway << " while placing, "
              << killedBeforeSwap << " before the swap, spread " << spreadUs << " us\n";
}

} // namespace
