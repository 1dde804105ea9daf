#include "platform/childprocess.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <pthread.h>
#include <unistd.h>

namespace {

TEST(StartDetached, RunsTheProgramInItsFolderAsTheLeaderOfItsOwnSession)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QString record = temp.filePath(QStringLiteral("record"));
    // Process, session and parent, the folder it runs in and its one argument, written
    // whole once complete.
    const QString script = QStringLiteral(
        "set -- $$ \"$(cut -d' ' -f6 /proc/$$/stat)\" $PPID \"$PWD\" \"$1\"; "
        "printf '%s\\n' \"$@\" > \"$PWD/partial\" && mv \"$PWD/partial\" \"$PWD/record\"");
    ChildProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, QStringLiteral("sh"),
                                                            QStringLiteral("one 'argument'")},
                                temp.path());

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(record); }));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[1], lines[0]) << "leads its own session";
    EXPECT_NE(lines[2].toLongLong(), qint64(::getpid())) << "is never our child";
    EXPECT_EQ(QDir(lines[3]).canonicalPath(), QDir(temp.path()).canonicalPath());
    EXPECT_EQ(lines[4], QStringLiteral("one 'argument'"));
}

// While it lives, this thread blocks SIGUSR1 and the process ignores SIGUSR2: what a started
// program must not inherit.
class CallerSignals
{
public:
    CallerSignals()
    {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &m_previousMask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &ignore, &m_previousAction);
    }
    ~CallerSignals()
    {
        sigaction(SIGUSR2, &m_previousAction, nullptr);
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
    }
    CallerSignals(const CallerSignals &) = delete;
    CallerSignals &operator=(const CallerSignals &) = delete;

private:
    sigset_t m_previousMask{};
    struct sigaction m_previousAction {};
};

// grep reads its own status, as the shell it replaces started: a shell reading another
// process's would race with its own brief blocking of signals around starting it.
const QString ownSignals = QStringLiteral("exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
const QByteArray noSignalBlockedOrIgnored = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";

// What the caller blocks or ignores never reaches a program, whichever way it starts; nor do
// the signals the C library keeps for itself.
TEST(StartDetached, TheProgramStartsWithNoSignalBlockedOrIgnored)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    {
        const CallerSignals caller;
        ChildProcess::startDetached(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ownSignals + " > record"},
                                    temp.path());
    }
    // grep writes both lines at once, when it ends.
    QFile file(temp.filePath(QStringLiteral("record")));
    ASSERT_TRUE(waitUntil([&] { return file.size() > 0; }));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), noSignalBlockedOrIgnored);
}

TEST(RunChildProcess, TheProgramStartsWithNoSignalBlockedOrIgnored)
{
    const CallerSignals caller;
    const ChildProcess::Outcome outcome
        = ChildProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), ownSignals});
    EXPECT_EQ(outcome.standardOutput, noSignalBlockedOrIgnored);
}

TEST(StartDetached, WhatCannotStartIsAnErrorOfTheStart)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    struct Row {
        const char *name;
        QString program;
        QString folder;
    };
    const Row rows[] = {
        {"missing program", temp.filePath(QStringLiteral("missing")), temp.path()},
        {"missing folder", QStringLiteral("/bin/true"), temp.filePath(QStringLiteral("missing"))},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(ChildProcess::startDetached(row.program, {}, row.folder),
                              HasUnderlying(IsPlatformError(PlatformError::posixDomain, ENOENT)));
    }
}

TEST(RunChildProcess, TellsAnExitStatusFromTheSignalThatEndedTheProgram)
{
    struct Row {
        const char *name;
        const char *script;
        int terminationStatus;
        bool signalled;
    };
    const Row rows[] = {
        {"exit 9", "exit 9", 9, false},
        {"killed", "kill -9 $$", 9, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const ChildProcess::Outcome outcome
            = ChildProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(row.script)});
        EXPECT_EQ(outcome.terminationStatus, row.terminationStatus);
        EXPECT_EQ(outcome.signalled, row.signalled);
    }
}

// A program run to its end never waits on, or takes, what is typed into the installer's
// terminal.
TEST(RunChildProcess, StandardInputIsEmpty)
{
    const ChildProcess::Outcome outcome
        = ChildProcess::run(QStringLiteral("/bin/readlink"), {QStringLiteral("/proc/self/fd/0")});
    EXPECT_EQ(outcome.standardOutput.trimmed(), "/dev/null");
}

} // namespace
