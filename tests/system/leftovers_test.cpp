#include "kit/config/installlocationconfig.h"
#include "kit/system/leftovers.h"
#include "platform/workdirectories.h"

#include "tests/support/diskimages.h"
#include "tests/support/runtask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The number of a process that has ended and been reaped. (Qt forgets it once the process
// has finished, so it is read while the process runs.)
qint64 endedProcess()
{
    QProcess process;
    process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("0.1")});
    EXPECT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished());
    EXPECT_GT(pid, 0);
    return pid;
}

TEST(WorkDirectories, NamesTellTheirProcess)
{
    const std::pair<const char *, std::optional<qint64>> rows[] = {
        {".install-corvane-1234-AbC123", 1234},
        {".install-corvane-0-AbC123", std::nullopt},
        {".install-corvane-12-AbC12", std::nullopt},
        {".install-corvane--AbC123", std::nullopt},
        {"install-corvane-12-AbC123", std::nullopt},
        {".install-corvane-12-AbC123/..", std::nullopt},
        {".install-corvane-99999999999-AbC123", std::nullopt},
    };
    for (const auto &[name, pid] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WorkDirectories::processOf(QString::fromLatin1(name)), pid);
    }
    const QString made = QFileInfo(WorkDirectories::nameTemplate(QStringLiteral("/x"), 42)).fileName();
    EXPECT_EQ(WorkDirectories::processOf(made), 42);
}

// Leftovers of a killed run go, a still running run's stay, and nothing else is touched.
TEST(Leftovers, OnlyEndedRunsLeftoversGoWithTheirMountsDetachedFirst)
{
    QTemporaryDir folder;
    QProcess running;
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(running.waitForStarted());
    const qint64 ended = endedProcess();

    const auto make = [&](const QString &name) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/mount")));
        return path;
    };
    const QString killed = make(QStringLiteral(".install-corvane-%1-aaaaaa").arg(ended));
    const QString killedEmpty = make(QStringLiteral(".install-corvane-%1-bbbbbb").arg(ended));
    const QString alive = make(QStringLiteral(".install-corvane-%1-cccccc").arg(running.processId()));
    const QString own = make(QStringLiteral(".install-corvane-%1-dddddd").arg(QCoreApplication::applicationPid()));
    const QString other = make(QStringLiteral("Corvane.app"));
    const QString target = make(QStringLiteral("keep"));
    ASSERT_TRUE(QFile::link(target, folder.filePath(QStringLiteral(".install-corvane-%1-eeeeee").arg(ended))));

    // A disk image still mounted inside the killed run's directory, as a kill leaves it.
    QTemporaryDir source;
    ASSERT_TRUE(QDir().mkpath(source.filePath(QStringLiteral("content/Corvane.app"))));
    const QString image = source.filePath(QStringLiteral("Corvane.dmg"));
    ASSERT_TRUE(makeSquashfsImage(source.filePath(QStringLiteral("content")), image));
    const QString mount = killed + QStringLiteral("/mount");
    MountGuard guard(mount);
    runTask(runCommand(InstallLocationConfig::diskImageToolPath(),
                       {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                        QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"), mount, image}));
    ASSERT_TRUE(isMountPoint(mount));

    LeftoverTools tools = LeftoverTools::system();
    // Only this test's folder: the shared temporary folders belong to other runs.
    tools.abandoned = [&](const QString &f) {
        QStringList mine;
        for (const QString &path : WorkDirectories::abandoned(f)) {
            if (path.startsWith(folder.path() + QLatin1Char('/')))
                mine << path;
        }
        return mine;
    };
    runTask(removeLeftovers(folder.path(), tools));

    EXPECT_FALSE(isMountPoint(mount));
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_FALSE(QFileInfo::exists(killedEmpty));
    for (const QString &kept : {alive, own, other, target})
        EXPECT_TRUE(QFileInfo(kept).isDir()) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral(".install-corvane-%1-eeeeee").arg(ended))).isSymLink());
    EXPECT_TRUE(QFileInfo(image).isFile());
    running.kill();
    running.waitForFinished();
}

} // namespace
