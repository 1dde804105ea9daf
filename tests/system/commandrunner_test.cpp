/*
 * Runs real shell commands through runCommand() and pins what a caller gets back: the exact output
 * on success, an InstallerError for a failed exit, and a platform error when the tool cannot be
 * launched. Further tests check that large output on either stream does not block and that the
 * event loop keeps turning during a run. runTask() drives each command to its end, so the tests
 * read as plain calls.
 */
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include "kit/failure/installererror.h"
#include "kit/system/commandrunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Throws;

const QString shell = QStringLiteral("/bin/sh");

QByteArray runShell(const QString &script)
{
    return runTask(runCommand(shell, {QStringLiteral("-c"), script}));
}

TEST(RunCommand, ReturnsStandardOutputExactlyAndDropsStandardErrorOnSuccess)
{
    struct Row {
        const char *name;
        const char *script;
        QByteArray output;
    };
    const Row rows[] = {
        {"nothing written", "true", ""},
        {"trailing line break kept", "printf 'a b\\n\\n'", "a b\n\n"},
        {"standard error dropped", "printf out; printf err >&2", "out"},
        {"binary bytes", "printf '\\000\\377'", QByteArray("\0\xff", 2)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(runShell(QLatin1String(row.script)), row.output);
    }
}

TEST(RunCommand, DescribesAFailureByCommandLineStatusAndStandardError)
{
    struct Row {
        const char *name;
        QStringList arguments;
        QString description;
    };
    // The shell's printf turns \303\251 into the two UTF-8 bytes of é, while \377 is valid nowhere
    // in UTF-8 and becomes U+FFFD. In the row with "a b", that argument is only the script's $0,
    // so it shows in the description without changing the run.
    const Row rows[] = {
        {"empty standard error ends in the colon and blank",
         {QStringLiteral("-c"), QStringLiteral("exit 3")},
         QStringLiteral("/bin/sh -c exit 3 exited with status 3: ")},
        {"standard error kept with its line break, output discarded",
         {QStringLiteral("-c"), QStringLiteral("echo out; echo 'no such image' >&2; exit 1")},
         QStringLiteral("/bin/sh -c echo out; echo 'no such image' >&2; exit 1 exited with status 1: no such image\n")},
        {"invalid UTF-8 repaired",
         {QStringLiteral("-c"), QStringLiteral("printf 'caf\\303\\251 \\377!' >&2; exit 2")},
         QStringLiteral("/bin/sh -c printf 'caf\\303\\251 \\377!' >&2; exit 2 exited with status 2: caf\u00e9 \ufffd!")},
        {"arguments with blanks are not quoted",
         {QStringLiteral("-c"), QStringLiteral("exit 1"), QStringLiteral("a b")},
         QStringLiteral("/bin/sh -c exit 1 a b exited with status 1: ")},
        {"a signal counts as a failure with its number",
         {QStringLiteral("-c"), QStringLiteral("kill -KILL $$")},
         QStringLiteral("/bin/sh -c kill -KILL $$ exited with status 9: ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(once([&] { runTask(runCommand(shell, row.arguments)); }),
                    Throws<InstallerError>(IsInstallerError(row.description.toStdString())));
    }
}

TEST(RunCommand, LaunchFailureIsThePlatformError)
{
    struct Row {
        const char *name;
        QString tool;
        int posixError;
    };
    QTemporaryDir temp;
    const QString notExecutable = temp.filePath(QStringLiteral("hdiutil"));
    QFile file(notExecutable);
    // An empty file is enough: it is created without execute permission, so launching it is
    // refused with EACCES before its content matters, even for root.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const Row rows[] = {
        {"missing tool", QStringLiteral("/nonexistent/hdiutil"), ENOENT},
        {"not executable", notExecutable, EACCES},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(runTask(runCommand(row.tool, {QStringLiteral("info")})),
                              AllOf(HasUnderlying(IsPlatformError(PlatformError::posixDomain, row.posixError)),
                                    HasDescription(HasSubstr(row.tool.toStdString()))));
    }
}

TEST(RunCommand, AFloodOnEitherStreamNeverStalls)
{
    // Far more than a pipe holds. A runner that read one stream to its end before the other would
    // leave the tool blocked on a full pipe, and both would wait forever.
    constexpr int size = 10 * 1000 * 1000;
    // The other stream stays open while one is flooded.
    const QByteArray output = runShell(QStringLiteral("head -c %1 /dev/zero; echo done >&2").arg(size));
    EXPECT_EQ(output.size(), size);
    // The roles are swapped: the flood is on standard error, which is dropped, and only the short
    // line comes back.
    EXPECT_EQ(runShell(QStringLiteral("head -c %1 /dev/zero >&2; echo done").arg(size)), "done\n");
}

TEST(RunCommand, TheMainLoopKeepsRunningWhileAToolRuns)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    runShell(QStringLiteral("sleep 0.3"));
    // 300 ms at one tick per 10 ms allows about 30 ticks. Asking for 5 leaves room for a busy
    // machine, while a blocking wait would give none.
    EXPECT_GE(ticks, 5);
}

} // namespace
