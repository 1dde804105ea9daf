#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Runs the one kind of AppleScript statement the installer needs:
//   do shell script "<script>" with prompt "<prompt>" with administrator privileges
// The script runs as root through a small helper that is started with administrator
// rights (pkexec); the system asks for the password with the helper's polkit action, whose
// message is the installer's prompt. Any other statement is refused and never run.
namespace AppleScriptRunner {

// Error numbers, in PlatformError::scriptDomain. A script that stops with a non-zero status
// is reported with that status and its standard error.
namespace ErrorNumber {
inline constexpr qint64 userCancelled = -128; // the password prompt was dismissed
inline constexpr qint64 cannotRun = -1750;    // the helper could not be started or was stopped
inline constexpr qint64 notUnderstood = -2740; // not the statement this runner runs
}

struct AdministratorStatement {
    QString script;
    QString prompt;
};

// The two string literals of the statement, decoded ("\\" and "\"" are the only escapes),
// or nothing when `source` is anything else.
std::optional<AdministratorStatement> parseAdministratorStatement(const QString &source);

// The helper, beside the installer's other tools.
QString helperPath();

// pkexec and the helper.
QStringList defaultElevationCommand();

// Runs the statement in `source`: `elevation` (a program and its first arguments) is started
// with the script appended as its last argument, and is expected to run the helper as root.
// Blocks until the script has finished or the prompt was dismissed. Throws PlatformError in
// the script domain.
void execute(const QString &source, const QStringList &elevation = defaultElevationCommand());

} // namespace AppleScriptRunner
