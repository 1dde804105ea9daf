/*
 * Runs the shell script held in an administrator statement by handing it to a helper program under
 * an elevation command. The source is parsed first, and nothing starts unless it has the expected
 * form. The call blocks its thread until the process ends, then reads the outcome from the started
 * line, the exit status and the error output. Success is a plain return; the other outcomes throw
 * a PlatformError.
 */
#include "platform/applescriptrunner.h"

#include "platform/linux/administratorscript_linux.h"
#include "platform/platformerror.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace {

// pkexec's status when the user dismissed the password prompt.
constexpr int pkexecDismissed = 126;

PlatformError scriptError(qint64 number, const QString &message)
{
    return PlatformError(QString(PlatformError::scriptDomain), number, message);
}

QString text(const QByteArray &output)
{
    return QString::fromLocal8Bit(output).trimmed();
}

} // namespace

namespace AppleScriptRunner {

QString helperPath()
{
    // The tool folder is given relative to the binary's folder; cleanPath folds any ".." in the
    // joined path.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QLatin1String(CORVANE_TOOL_DIR_FROM_BINARY)
                           + QLatin1Char('/') + QLatin1String(AdministratorScript::helperName));
}

QStringList defaultElevationCommand()
{
    return {QStringLiteral("/usr/bin/pkexec"), helperPath()};
}

void execute(const QString &source, const QStringList &elevation)
{
    const auto statement = parseAdministratorStatement(source);
    if (!statement) {
        throw scriptError(ErrorNumber::notUnderstood,
                          QStringLiteral("The script is not a shell script to run with administrator privileges; "
                                         "it was not run."));
    }
    if (elevation.isEmpty())
        throw scriptError(ErrorNumber::cannotRun, QStringLiteral("No program to run the administrator script."));

    // The prompt the user sees is the message of the helper's polkit action, which carries
    // this same text: polkit takes no prompt from the program that asks.
    QProcess process;
    process.setProgram(elevation.first());
    // The whole script is one argument, so its spaces and quotes need no escaping here.
    process.setArguments(elevation.mid(1) << statement->script);
    // The child gets end of file at once if it reads its input, instead of waiting on the
    // installer's.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    // -1 removes the default time limit of 30 seconds, so false means a real failure to start.
    if (!process.waitForStarted(-1)) {
        throw scriptError(ErrorNumber::cannotRun, QStringLiteral("Could not start %1: %2")
                                                      .arg(elevation.first(), process.errorString()));
    }
    // The password prompt waits for the user, however long that takes.
    process.waitForFinished(-1);
    // QProcess has gathered both streams while waiting, so they are complete here.
    const QByteArray output = process.readAllStandardOutput();
    const QString errors = text(process.readAllStandardError());
    const bool scriptStarted = output.startsWith(AdministratorScript::startedLine);

    // After a crash the exit code means nothing, so this case must come before it is read.
    if (process.exitStatus() == QProcess::CrashExit) {
        throw scriptError(ErrorNumber::cannotRun,
                          QStringLiteral("The administrator script was stopped before it finished. %1").arg(errors).trimmed());
    }
    const int status = process.exitCode();
    if (scriptStarted) {
        if (status == 0)
            return;
        // The script's own error text is preferred; the status sentence stands in when it wrote
        // none.
        throw scriptError(status, errors.isEmpty()
                                      ? QStringLiteral("The administrator script stopped with status %1.").arg(status)
                                      : errors);
    }
    if (status == pkexecDismissed)
        throw scriptError(ErrorNumber::userCancelled, QStringLiteral("User canceled."));
    // Without the started line, even status 0 is a failure: nothing shows that the script ran.
    throw scriptError(status == 0 ? ErrorNumber::cannotRun : status,
                      QStringLiteral("Could not get administrator rights (status %1). %2").arg(status).arg(errors).trimmed());
}

} // namespace AppleScriptRunner
