/*
 * Runs the administrator helper through an elevation command, with the request as its arguments,
 * and turns the way it ended into a return or an exception. The blocking child process runs on a
 * worker thread, and the coroutine resumes with its Attempt. Whether the helper printed its
 * started line decides whose exit status was received: its own, or that of the program meant to
 * start it.
 */
#include "platform/administratorhelper.h"

#include "platform/childprocess.h"
#include "platform/platformerror.h"

#include "buildsettings.h"

#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <optional>

namespace {

// pkexec's status when the user dismissed the password prompt.
constexpr int pkexecDismissed = 126;

PlatformError helperError(qint64 number, const QString &message, std::shared_ptr<const PlatformError> underlying = {})
{
    // An empty `underlying` means that no other failure caused this one.
    return PlatformError(QString(PlatformError::scriptDomain), number, message, std::move(underlying));
}

// How the elevation ended, or why it could not be started.
struct Attempt {
    ChildProcess::Outcome outcome;
    std::optional<PlatformError> launchFailure;
};

// The password prompt waits for the user, however long that takes: the elevation runs to its
// end on a worker while the window goes on.
QCoro::Task<Attempt> runElevation(QString program, QStringList arguments)
{
    // The lambda copies both values, so the worker doesn't depend on the coroutine's parameters.
    QFuture<Attempt> running = QtConcurrent::run([program, arguments] {
        try {
            return Attempt{ChildProcess::run(program, arguments), std::nullopt};
        } catch (const PlatformError &failure) {
            // A failed launch travels back as a value and is turned into a helper error by run(),
            // which keeps the original as the underlying one.
            return Attempt{{}, failure};
        }
    });
    co_return co_await running;
}

QString text(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).trimmed();
}

} // namespace

namespace AdministratorHelper {

QString helperPath()
{
    return QStringLiteral(CORVANE_ADMIN_HELPER_PATH);
}

QStringList defaultElevationCommand()
{
    return {QStringLiteral("/usr/bin/pkexec"), helperPath()};
}

QCoro::Task<> run(AdministratorRequest request)
{
    // Checked before elevating, so that a missing helper doesn't lead to a password prompt.
    if (!QFileInfo(helperPath()).isExecutable()) {
        throw helperError(ErrorNumber::cannotRun,
                          QStringLiteral("The administrator helper %1 is not installed.").arg(helperPath()));
    }
    co_await run(std::move(request), defaultElevationCommand());
}

QCoro::Task<> run(AdministratorRequest request, QStringList elevation)
{
    if (elevation.isEmpty())
        throw helperError(ErrorNumber::cannotRun, QStringLiteral("No program to run the administrator helper."));

    // The first element is the program; the rest precede the request's own arguments. By default
    // that gives pkexec, the helper path, then the request.
    const QStringList arguments = elevation.mid(1) + requestArguments(request);
    QCoro::Task<Attempt> running = runElevation(elevation.first(), arguments);
    const Attempt attempt = co_await running;
    if (attempt.launchFailure) {
        throw helperError(ErrorNumber::cannotRun, attempt.launchFailure->description(),
                          std::make_shared<const PlatformError>(*attempt.launchFailure));
    }

    const ChildProcess::Outcome &outcome = attempt.outcome;
    const QString errors = text(outcome.standardError);
    const bool helperStarted = outcome.standardOutput.startsWith(AdministratorHelperProtocol::startedLine);

    // A signal leaves no exit status of the helper's to interpret, so this comes before the status
    // checks.
    if (outcome.signalled) {
        throw helperError(ErrorNumber::cannotRun,
                          QStringLiteral("The administrator helper was stopped before it finished. %1").arg(errors).trimmed());
    }
    const int status = outcome.terminationStatus;
    if (helperStarted) {
        if (status == 0)
            co_return;
        throw helperError(status, errors.isEmpty()
                                      ? QStringLiteral("The administrator helper stopped with status %1.").arg(status)
                                      : errors);
    }
    if (status == pkexecDismissed)
        throw helperError(ErrorNumber::userCancelled, QStringLiteral("User canceled."));
    // Status 0 without the started line still counts as failure, since the helper never reported
    // in. Status 127, for example, is passed on as error number 127.
    throw helperError(status == 0 ? ErrorNumber::cannotRun : status,
                      QStringLiteral("Could not get administrator rights (status %1). %2").arg(status).arg(errors).trimmed());
}

} // namespace AdministratorHelper
