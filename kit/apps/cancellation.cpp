/*
 * A one-way cancel flag whose signal cuts coroutine sleeps short.
 */
#include "kit/apps/cancellation.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

void Cancellation::cancel()
{
    if (m_cancelled)
        return;
    // Set before emitting, so a slot calling cancel() again returns early.
    m_cancelled = true;
    Q_EMIT cancelled();
}

QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds duration, const Cancellation *cancellation)
{
    if (cancellation && cancellation->isCancelled())
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    // Restarting at 0 ends the sleep from the event loop, not inside cancel().
    if (cancellation)
        QObject::connect(cancellation, &Cancellation::cancelled, &timer, [&timer] { timer.start(0); });
    timer.start(duration);
    co_await timer;
}
