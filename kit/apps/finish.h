#pragma once

#include "kit/system/owndiskimage.h"
#include "platform/application.h"
#include "platform/workspace.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Opens the application of a bundle; completes once it runs, throws when it cannot.
using OpenApplication = std::function<QCoro::Task<>(const QString &bundle)>;
// Arranges for the installer's own disk image to be detached once the installer has exited.
using DetachOwnDiskImageAfterExit = std::function<QCoro::Task<>()>;
// Asks the installer application to quit.
using TerminateApplication = std::function<void()>;

// What the hand-over asks of the system; the real services by default.
struct FinishTools {
    OpenApplication open = &Workspace::openApplication;
    DetachOwnDiskImageAfterExit detachOwnDiskImageAfterExit = [] { return ::detachOwnDiskImageAfterExit(); };
    TerminateApplication terminate = &Application::terminate;
};

// Hands over to the installed application: opens the bundle, starts the own-image step and
// quits the installer, in that order, once. An open failure is thrown unchanged and nothing
// else happens; a failing own-image step only leaves the image attached.
QCoro::Task<> finish(QString bundle, FinishTools tools);
QCoro::Task<> finish(QString bundle);
