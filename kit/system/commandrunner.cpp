#include "kit/system/commandrunner.h"

#include "kit/failure/installererror.h"
#include "platform/childprocess.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <optional>

namespace {

// A worker's result: the outcome, or the launch error to rethrow on the caller's thread.
struct Attempt {
    std::optional<ChildProcess::Outcome> outcome;
    std::exception_ptr error;
};

Attempt attemptToRun(const QString &tool, const QStringList &arguments)
{
    Attempt attempt;
    try {
        attempt.outcome = ChildProcess::run(tool, arguments);
    } catch (...) {
        attempt.error = std::current_exception();
    }
    return attempt;
}

} // namespace

QCoro::Task<QByteArray> runCommand(QString tool, QStringList arguments)
{
    // The future is named: GCC 12 destroys some temporaries of a co_await expression twice.
    QFuture<Attempt> running = QtConcurrent::run(attemptToRun, tool, arguments);
    const Attempt attempt = co_await running;
    if (attempt.error)
        std::rethrow_exception(attempt.error);

    const ChildProcess::Outcome &outcome = *attempt.outcome;
    if (outcome.terminationStatus == 0)
        co_return outcome.standardOutput;

    QStringList commandLine{tool};
    commandLine += arguments;
    throw InstallerError(commandLine.join(QLatin1Char(' ')) + QLatin1String(" exited with status ")
                         + QString::number(outcome.terminationStatus) + QLatin1String(": ")
                         + QString::fromUtf8(outcome.standardError));
}
