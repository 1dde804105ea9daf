#include "kit/apps/finish.h"

QCoro::Task<> skipOwnDiskImageDetach()
{
    co_return;
}

QCoro::Task<> finish(QString bundle, OpenApplication open, DetachOwnDiskImageAfterExit detachOwnDiskImageAfterExit,
                     TerminateApplication terminate)
{
    co_await open(bundle);
    try {
        co_await detachOwnDiskImageAfterExit();
    } catch (...) {
        // The image merely stays attached; the new copy is already open.
    }
    terminate();
}
