#include "kit/config/installerconfig.h"
#include "kit/system/leftovers.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"
#include "platform/workdirectories.h"

#include "tests/support/textmatchers.h"
#include "tests/support/diskimages.h"
#include "tests/support/runtask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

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
        // Where a broken download is kept for the process's next run.
        {".install-corvane-kept-1234-AbC123", 1234},
        {".install-corvane-kept--AbC123", std::nullopt},
        {".install-corvane-other-1234-AbC123", std::nullopt},
    };
    for (const auto &[name, pid] : rows) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WorkDirectories::processOf(QString::fromLatin1(name)), pid);
    }
    const QString made = QFileInfo(WorkDirectories::nameTemplate(QStringLiteral("/x"), 42)).fileName();
    EXPECT_EQ(WorkDirectories::processOf(made), 42);
    const QString kept = QFileInfo(WorkDirectories::keptNameTemplate(QStringLiteral("/x"), 42)).fileName();
    EXPECT_EQ(WorkDirectories::processOf(kept), 42);
}

// Whether something holds the lock of the work directory at `directory`.
bool isLocked(const QString &directory)
{
    const QByteArray path = QFile::encodeName(directory + QLatin1Char('/') + QLatin1String(WorkDirectories::lockFileName));
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// A run that lives in a process namespace of its own and holds its work directory's lock:
// from here its process number means nothing.
class RunInAnotherNamespace
{
public:
    explicit RunInAnotherNamespace(const QString &directory)
    {
        m_process.start(QStringLiteral("/usr/bin/unshare"),
                        {QStringLiteral("--pid"), QStringLiteral("--fork"), QStringLiteral("--kill-child"),
                         QStringLiteral("/usr/bin/flock"), QStringLiteral("--exclusive"),
                         directory + QLatin1Char('/') + QLatin1String(WorkDirectories::lockFileName),
                         QStringLiteral("/bin/sleep"), QStringLiteral("60")});
        m_started = m_process.waitForStarted() && waitUntil([&] { return isLocked(directory) || m_process.state() != QProcess::Running; })
            && m_process.state() == QProcess::Running;
    }
    ~RunInAnotherNamespace()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() const { return m_started; }
    QString error() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    bool m_started = false;
};

// Leftovers of a killed run go, a live run's stay wherever that run lives, and nothing else
// is touched.
TEST(Leftovers, OnlyEndedRunsLeftoversGoWithTheirMountsDetachedFirst)
{
    QTemporaryDir folder;
    const qint64 ended = endedProcess();

    const auto make = [&](const QString &name) {
        const QString path = folder.filePath(name);
        EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/mount")));
        return path;
    };
    const QString killed = make(QStringLiteral(".install-corvane-%1-aaaaaa").arg(ended));
    const QString killedEmpty = make(QStringLiteral(".install-corvane-%1-bbbbbb").arg(ended));
    const QString killedKept = make(QStringLiteral(".install-corvane-kept-%1-gggggg").arg(ended));
    // Its number, in its own namespace, is one that has ended in this one.
    const QString alive = make(QStringLiteral(".install-corvane-%1-cccccc").arg(ended));
    RunInAnotherNamespace run(alive);
    if (!run.started())
        GTEST_SKIP() << "cannot run in another process namespace: " << run.error().toStdString();
    // A run whose lock lies around unheld has ended, whatever its number says.
    const QString unheld = make(QStringLiteral(".install-corvane-%1-ffffff").arg(QCoreApplication::applicationPid() + 1));
    QFile(unheld + QLatin1Char('/') + QLatin1String(WorkDirectories::lockFileName)).open(QIODevice::WriteOnly);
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
    runTask(runCommand(InstallerConfig::diskImageToolPath(),
                       {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                        QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"), mount, image}));
    ASSERT_TRUE(isMountPoint(mount));

    LeftoverTools tools;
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
    EXPECT_FALSE(QFileInfo::exists(killedKept));
    EXPECT_FALSE(QFileInfo::exists(unheld));
    for (const QString &kept : {alive, own, other, target})
        EXPECT_TRUE(QFileInfo(kept).isDir()) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral(".install-corvane-%1-eeeeee").arg(ended))).isSymLink());
    EXPECT_TRUE(QFileInfo(image).isFile());
}

// A run holds its work directory from the moment it is made; a second run sees it alive.
TEST(Leftovers, AWorkDirectoryIsHeldForTheRunsLife)
{
    QTemporaryDir folder;
    const QString directory = folder.filePath(QStringLiteral(".install-corvane-1-aaaaaa"));
    ASSERT_TRUE(QDir().mkpath(directory));
    WorkDirectories::holdWhileRunning(directory);
    EXPECT_TRUE(isLocked(directory));
    // A program the run starts does not inherit the lock.
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls -l /proc/$$/fd")});
    ASSERT_TRUE(child.waitForFinished());
    EXPECT_THAT(child.readAllStandardOutput(), Text(Not(HasSubstr(WorkDirectories::lockFileName))));
}

// An old copy a failed replacement kept aside is put back where it stood when that place is
// empty, else moved to the Trash; it is never deleted.
TEST(Leftovers, AnOldCopyKeptAsideIsPutBackOrTrashed)
{
    QTemporaryDir folder;
    QTemporaryDir trash;
    const qint64 ended = endedProcess();
    const auto keptAside = [&](const char *suffix, const QString &name) {
        const QString directory = folder.filePath(QStringLiteral(".install-corvane-%1-%2").arg(ended).arg(QLatin1String(suffix)));
        EXPECT_TRUE(QDir().mkpath(directory + QLatin1Char('/') + name + QStringLiteral("/Contents")));
        QFile(directory + QLatin1Char('/') + QLatin1String(WorkDirectories::keptAsideFileName)).open(QIODevice::WriteOnly);
        return directory;
    };
    const QString emptyPlace = keptAside("aaaaaa", QStringLiteral("Corvane.app"));
    const QString takenPlace = keptAside("bbbbbb", QStringLiteral("Taken.app"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("Taken.app/Newer"))));

    LeftoverTools tools;
    tools.abandoned = [&](const QString &) { return QStringList{emptyPlace, takenPlace}; };
    QStringList trashed;
    tools.trashItem = [&](const QString &path) {
        trashed << path;
        FileManager::moveItem(path, trash.filePath(QFileInfo(path).fileName()));
    };
    runTask(removeLeftovers(folder.path(), tools));

    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("Corvane.app/Contents"))).isDir());
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("Taken.app/Newer"))).isDir());
    EXPECT_EQ(trashed, QStringList{takenPlace + QStringLiteral("/Taken.app")});
    EXPECT_TRUE(QFileInfo(trash.filePath(QStringLiteral("Taken.app/Contents"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(emptyPlace));
    EXPECT_FALSE(QFileInfo::exists(takenPlace));

    // What cannot be rescued stays, with its directory.
    const QString stuck = keptAside("cccccc", QStringLiteral("Stuck.app"));
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("Stuck.app"))));
    tools.abandoned = [&](const QString &) { return QStringList{stuck}; };
    tools.trashItem = [](const QString &path) { throw PlatformError::fromErrno(EACCES, path); };
    runTask(removeLeftovers(folder.path(), tools));
    EXPECT_TRUE(QFileInfo(stuck + QStringLiteral("/Stuck.app/Contents")).isDir());
}

} // namespace
