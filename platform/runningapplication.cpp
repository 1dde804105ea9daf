#include "platform/runningapplication.h"

QMetaObject::Connection RunningApplication::observeTerminated(const QObject *context,
                                                              std::function<void(bool terminated)> handler)
{
    // The first report happens before any change can be delivered: both run on this thread.
    handler(isTerminated());
    return connect(this, &RunningApplication::terminatedChanged, context, std::move(handler));
}
