#pragma once

#include "platform/administratorrequest.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// Puts a release in place with administrator rights: the installed helper, started through
// pkexec, checks and carries out one AdministratorRequest as root. The system asks for the
// password with the helper's polkit action, whose message is the installer's prompt.
namespace AdministratorHelper {

// Error numbers, in PlatformError::scriptDomain. A refused or failed request is reported
// with the helper's exit status and what it wrote on standard error.
namespace ErrorNumber {
inline constexpr qint64 userCancelled = -128; // the password prompt was dismissed
inline constexpr qint64 cannotRun = -1750;    // the helper is missing, could not be started or was stopped
}

// The helper, at the fixed path the package installs it to (never a file beside the running
// installer, which may sit in an image only its user can read).
QString helperPath();

// pkexec and the helper.
QStringList defaultElevationCommand();

// Starts `elevation` (a program and its first arguments, expected to run the helper as root)
// with the request's arguments appended, and waits without blocking the event loop until it
// has finished or the prompt was dismissed. Throws PlatformError in the script domain.
QCoro::Task<> run(AdministratorRequest request, QStringList elevation);

// The same through pkexec; the helper's absence is reported before anything is asked.
QCoro::Task<> run(AdministratorRequest request);

} // namespace AdministratorHelper
