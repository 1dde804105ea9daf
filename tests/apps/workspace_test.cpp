/*
 * Checks Workspace::openApplication() by starting real programs from sample bundles. One test
 * reads the record the started program writes and verifies its session, working directory and
 * arguments; another goes through broken bundles and the error each must give. The last finds
 * processes through /proc to show that a running copy is reused unless its program file was
 * replaced. Started programs are detached, so the suite makes itself their reaper, and tests that
 * start them end them with a signal and waitpid().
 */
#include "platform/workspace.h"

#include "platform/platformerror.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::Throws;

// The processes that run `program`, also after it was removed.
QList<pid_t> processesRunning(const QString &program)
{
    QList<pid_t> found;
    for (const QString &name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        // /proc also holds folders such as "sys"; toInt() clears isPid for those, and they are
        // skipped.
        const pid_t pid = pid_t(name.toInt(&isPid));
        if (!isPid)
            continue;
        // Empty if the link cannot be read, for example for another user's process, and then
        // matches nothing.
        const QString link = QFile::symLinkTarget(QStringLiteral("/proc/") + name + QStringLiteral("/exe"));
        // Linux adds " (deleted)" to the link once the program file is removed, so a process
        // running the old file is still counted.
        if (link == program || link == program + QStringLiteral(" (deleted)"))
            found << pid;
    }
    return found;
}

class OpenApplicationTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // A detached program would otherwise be left to init; this way the test can reap it.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Corvane.app"));
    const QString recordPath = dir.filePath(QStringLiteral("record"));
};

TEST_F(OpenApplicationTest, startsTheBundlesProgramInASessionOfItsOwnAtTheRoot)
{
    SampleCorvane::makeBundle(bundle, QStringLiteral("com.corvane.test.open"));
    // The started program inherits this variable and writes its record to that path. It is unset
    // right after the start so that programs opened by later tests do not write there.
    qputenv("SAMPLE_CORVANE_RECORD", QFile::encodeName(recordPath));
    runTask(Workspace::openApplication(bundle));
    qunsetenv("SAMPLE_CORVANE_RECORD");

    // openApplication() can finish before the new program has written anything, so the record is
    // polled.
    ASSERT_TRUE(waitUntil([&] { return SampleCorvane::timeOf(SampleCorvane::readRecord(recordPath), QLatin1StringView("started")).has_value(); }));
    const QStringList record = SampleCorvane::readRecord(recordPath);
    const QStringList started = record.first().split(QLatin1Char(' '));
    // Five fields are expected; the checks below read the process number from index 2, the session
    // from 3 and the working directory from 4. The size comes first because indexing past the end
    // is not allowed.
    ASSERT_EQ(started.size(), 5) << record.first().toStdString();
    const pid_t pid = started[2].toInt();
    // A session's number is that of the process that created it, so equal numbers mean the program
    // leads its session.
    EXPECT_EQ(started[3].toInt(), pid) << "leads its own session";
    EXPECT_EQ(started[4], QStringLiteral("/"));
    EXPECT_EQ(record.filter(QStringLiteral("arg ")).size(), 0);

    ::kill(pid, SIGUSR1);
    // Works only because orphaned descendants are handed to this process; otherwise waitpid()
    // would return -1.
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
}

TEST_F(OpenApplicationTest, whatCannotBeOpenedIsAnError)
{
    struct Row {
        const char *name;
        std::function<void(const QString &bundle)> layOut;
        qint64 code;
        // The system error expected underneath the outer one; rows with 0 fail on the bundle's
        // layout, before any system call has an error to give.
        int posixCode; // 0: none underneath
    };
    const auto info = [](const QString &b, const QVariantMap &map) { SampleCorvane::writeInfo(b, map); };
    const Row rows[] = {
        {"no bundle", [](const QString &) {}, FileErrorCode::readNoSuchFile, ENOENT},
        {"no Info.plist", [](const QString &b) { QDir().mkpath(b + QStringLiteral("/Contents/MacOS")); },
         ExecutableErrorCode::notLoadable, 0},
        {"no CFBundleExecutable",
         [&](const QString &b) { info(b, {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.corvane.test")}}); },
         ExecutableErrorCode::notLoadable, 0},
        {"CFBundleExecutable leads out of the bundle",
         [&](const QString &b) { info(b, {{QStringLiteral("CFBundleExecutable"), QStringLiteral("../../../../bin/true")}}); },
         ExecutableErrorCode::notLoadable, 0},
        {"program missing",
         [&](const QString &b) { info(b, {{QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")}}); },
         FileErrorCode::readNoSuchFile, ENOENT},
        {"program may not be run",
         [](const QString &b) {
             const QString program = SampleCorvane::makeBundle(b, QStringLiteral("com.corvane.test"));
             // Leaves the file readable and writable but not executable, so starting it fails with
             // EACCES and not because it is missing.
             QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
         },
         FileErrorCode::readNoPermission, EACCES},
        {"program is no program",
         [](const QString &b) {
             const QString program = SampleCorvane::makeBundle(b, QStringLiteral("com.corvane.test"));
             QFile file(program);
             // Truncating keeps the file's permissions, so it can still be executed as far as its
             // mode goes, and the failure comes from its content: ENOEXEC.
             file.open(QIODevice::WriteOnly | QIODevice::Truncate);
             file.write("not a program\n");
         },
         FileErrorCode::readUnknown, ENOEXEC},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A folder per row, numbered 0, 1, 2 and so on, keeps one broken layout from affecting the
        // next and makes the path expected in the error text unique.
        const QString path = dir.filePath(QStringLiteral("%1/Corvane.app").arg(n++));
        row.layOut(path);
        Matcher<const PlatformError &> expected =
            AllOf(IsPlatformError(PlatformError::cocoaDomain, row.code), HasDescription(HasSubstr(path.toStdString())));
        // Only rows with a system error demand an underlying one; the others leave its presence
        // unchecked.
        if (row.posixCode)
            expected = AllOf(expected, HasUnderlying(IsPlatformError(PlatformError::posixDomain, row.posixCode)));
        EXPECT_THAT(once([&] { runTask(Workspace::openApplication(path)); }), Throws<PlatformError>(expected));
    }
}

TEST_F(OpenApplicationTest, aRunningCopyOfTheBundleIsTheOneOpened)
{
    const QString program = SampleCorvane::makeBundle(bundle, QStringLiteral("com.corvane.test.open"));
    runTask(Workspace::openApplication(bundle));
    const QList<pid_t> first = processesRunning(program);
    ASSERT_EQ(first.size(), 1);

    runTask(Workspace::openApplication(bundle));
    // Compares process numbers and not just the count, so a copy that was ended and started again
    // would fail too.
    EXPECT_EQ(processesRunning(program), first) << "a second copy was started";

    // A process whose program was replaced runs a copy that no longer stands there.
    QFile::remove(program);
    // The removal above comes first, so this writes a new file at the same path while the old
    // process keeps the deleted one.
    SampleCorvane::makeBundle(bundle, QStringLiteral("com.corvane.test.open"));
    runTask(Workspace::openApplication(bundle));
    const QList<pid_t> after = processesRunning(program);
    // The process of the deleted program and the newly started one; both match in
    // processesRunning().
    EXPECT_EQ(after.size(), 2);

    for (const pid_t pid : after) {
        ::kill(pid, SIGUSR1);
        EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
    }
}

} // namespace
