#include "kit/apps/waituntilterminated.h"

#include "kit/apps/cancellation.h"

#include <qcoro/qcorosignal.h>

#include <optional>

namespace {

// The state of one wait. Every resume runs as its own piece of main-thread work, after the
// report or request that caused it, and only the first one counts.
class WaitState : public QObject
{
    Q_OBJECT
public:
    void resumeLater(std::function<bool()> readState)
    {
        QMetaObject::invokeMethod(this, [this, readState] { resume(readState()); }, Qt::QueuedConnection);
    }

    void resume(bool terminated)
    {
        if (resumed)
            return;
        resumed = true;
        QObject::disconnect(std::exchange(observation, {}));
        value = terminated;
        Q_EMIT finished(terminated);
    }

    bool resumed = false;
    QMetaObject::Connection observation;
    std::optional<bool> value;

Q_SIGNALS:
    void finished(bool terminated);
};

} // namespace

QCoro::Task<bool> waitUntilTerminated(std::shared_ptr<RunningApplication> copy)
{
    return waitUntilTerminated(std::move(copy), nullptr);
}

QCoro::Task<bool> waitUntilTerminated(std::shared_ptr<RunningApplication> copy, const Cancellation *cancellation)
{
    // A wait cancelled before it began never observes the copy.
    if (cancellation && cancellation->isCancelled())
        co_return copy->isTerminated();

    WaitState state;
    RunningApplication *application = copy.get();
    if (cancellation) {
        QObject::connect(cancellation, &Cancellation::cancelled, &state, [&state, application] {
            state.resumeLater([application] { return application->isTerminated(); });
        });
    }
    // The first report covers a copy that ended before the observation began.
    state.observation = application->observeTerminated(&state, [&state](bool terminated) {
        if (terminated)
            state.resumeLater([] { return true; });
    });

    const bool terminated = state.value ? *state.value : co_await qCoro(&state, &WaitState::finished);
    QObject::disconnect(state.observation);
    co_return terminated;
}

#include "waituntilterminated.moc"
