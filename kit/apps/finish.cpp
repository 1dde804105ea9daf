#include "kit/apps/finish.h"

QCoro::Task<> finish(QString bundle)
{
    return finish(std::move(bundle), FinishTools{});
}

QCoro::Task<> finish(QString bundle, FinishTools tools)
{
    co_await tools.open(bundle);
    try {
        co_await tools.detachOwnDiskImageAfterExit();
    } catch (...) {
        // The image merely stays attached; the new copy is already open.
    }
    tools.terminate();
}
