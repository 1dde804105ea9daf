#include "platform/administratorhelper.h"

#include "platform/platformerror.h"

#include "buildsettings.h"

#include <QFileInfo>
#include <QProcess>

#include <qcoro/qcorosignal.h>

namespace {

// pkexec's status when the user dismissed the password prompt.
constexpr int pkexecDismissed = 126;

PlatformError helperError(qint64 number, const QString &message)
{
    return PlatformError(QString(PlatformError::scriptDomain), number, message);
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

    QProcess process;
    process.setProgram(elevation.first());
    process.setArguments(elevation.mid(1) + requestArguments(request));
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // Starting is quick; the password prompt then waits for the user, however long that
    // takes, while the window goes on. (stateChanged is not awaited: its private tag arrives
    // as a null reference.)
    if (process.waitForStarted(-1)) {
        while (process.state() != QProcess::NotRunning)
            co_await qCoro(&process, &QProcess::finished);
    }
    if (process.error() == QProcess::FailedToStart) {
        throw helperError(ErrorNumber::cannotRun,
                          QStringLiteral("Could not start %1: %2").arg(elevation.first(), process.errorString()));
    }

    const QByteArray output = process.readAllStandardOutput();
    const QString errors = text(process.readAllStandardError());
    const bool helperStarted = output.startsWith(AdministratorHelperProtocol::startedLine);

    if (process.exitStatus() == QProcess::CrashExit) {
        throw helperError(ErrorNumber::cannotRun,
                          QStringLiteral("The administrator helper was stopped before it finished. %1").arg(errors).trimmed());
    }
    const int status = process.exitCode();
    if (helperStarted) {
        if (status == 0)
            co_return;
        throw helperError(status, errors.isEmpty()
                                      ? QStringLiteral("The administrator helper stopped with status %1.").arg(status)
                                      : errors);
    }
    if (status == pkexecDismissed)
        throw helperError(ErrorNumber::userCancelled, QStringLiteral("User canceled."));
    throw helperError(status == 0 ? ErrorNumber::cannotRun : status,
                      QStringLiteral("Could not get administrator rights (status %1). %2").arg(status).arg(errors).trimmed());
}

} // namespace AdministratorHelper
