/*
 * Turns a child process's outcome into either its standard output or an error carrying its command
 * line and standard error.
 */
#include "kit/system/commandrunner.h"

#include "kit/failure/installererror.h"
#include "kit/worker/onworker.h"
#include "platform/childprocess.h"

QCoro::Task<QByteArray> runCommand(QString tool, QStringList arguments)
{
    // Captured by copy, since the error text below still needs both.
    QCoro::Task<ChildProcess::Outcome> running = onWorker([tool, arguments] { return ChildProcess::run(tool, arguments); });
    const ChildProcess::Outcome outcome = co_await running;
    if (outcome.terminationStatus == 0)
        co_return outcome.standardOutput;

    // Joined without quoting, for reading only: arguments "a b" and "c" show as "a b c".
    QStringList commandLine{tool};
    commandLine += arguments;
    throw InstallerError(commandLine.join(QLatin1Char(' ')) + QLatin1String(" exited with status ")
                         + QString::number(outcome.terminationStatus) + QLatin1String(": ")
                         + QString::fromUtf8(outcome.standardError));
}
