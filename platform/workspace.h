#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Cocoa error number for a bundle that has no program that can be started.
namespace ExecutableErrorCode {
inline constexpr qint64 notLoadable = 3584;
}

namespace Workspace {

// Starts the application of the bundle at `bundlePath` (its "Contents/MacOS/<CFBundleExecutable>")
// as a process of its own, in a new session with "/" as working directory, not waited for.
// Completes once the program runs. When a process of this user already runs the program of
// that very bundle, no other is started: the running one is the application opened. Throws PlatformError when it cannot be started: a missing
// bundle or program is a "no such file" error, a program that may not be run a "no
// permission" one (both with the POSIX error underneath), and a bundle without a program
// name ExecutableErrorCode::notLoadable.
QCoro::Task<> openApplication(QString bundlePath);

} // namespace Workspace
