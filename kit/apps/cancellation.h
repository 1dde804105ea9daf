#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>

// An explicit cancellation request that waits can follow: set once, never reset. Whoever
// starts a wait passes it in and keeps it alive until the wait has ended.
class Cancellation : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isCancelled() const { return m_cancelled; }
    // Sets the request and tells every follower, once.
    void cancel();

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};

// Suspends for `duration`, or until `cancellation` (if any) is cancelled, whichever comes
// first. Returns at once when it is cancelled already.
QCoro::Task<> sleepUnlessCancelled(std::chrono::milliseconds duration, const Cancellation *cancellation);
