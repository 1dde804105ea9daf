#include "kit/apps/quitrunningcopies.h"

#include "kit/apps/cancellation.h"
#include "kit/apps/waituntilterminated.h"
#include "kit/failure/installfailure.h"

#include <qcoro/qcorosignal.h>

#include <optional>

namespace {

// Keeps the first flag either side of a race offers.
class Race : public QObject
{
    Q_OBJECT
public:
    void offer(bool flag)
    {
        if (first)
            return;
        first = flag;
        Q_EMIT decided(flag);
    }

    std::optional<bool> first;

Q_SIGNALS:
    void decided(bool flag);
};

QCoro::Task<> waitSide(std::shared_ptr<RunningApplication> copy, const Cancellation *cancellation, Race *race)
{
    race->offer(co_await waitUntilTerminated(std::move(copy), cancellation));
}

// Offers the copy's actual state when the time is up, so a copy that ended at the very last
// moment does not count as still open.
QCoro::Task<> timerSide(std::shared_ptr<RunningApplication> copy, std::chrono::milliseconds timeout,
                        const Cancellation *cancellation, Race *race)
{
    co_await sleepUnlessCancelled(timeout, cancellation);
    race->offer(copy->isTerminated());
}

// Whether `copy` terminated within `timeout`: the wait and a timer race, the first flag wins,
// and both sides have ended before this returns.
QCoro::Task<bool> terminatesWithin(std::shared_ptr<RunningApplication> copy, std::chrono::milliseconds timeout,
                                   const Cancellation *runCancellation)
{
    Race race;
    Cancellation sides;
    if (runCancellation) {
        if (runCancellation->isCancelled())
            sides.cancel();
        else
            QObject::connect(runCancellation, &Cancellation::cancelled, &sides, &Cancellation::cancel);
    }

    QCoro::Task<> wait = waitSide(copy, &sides, &race);
    QCoro::Task<> timer = timerSide(copy, timeout, &sides, &race);
    if (!race.first)
        co_await qCoro(&race, &Race::decided);
    sides.cancel();
    co_await wait;
    co_await timer;
    co_return race.first.value_or(false);
}

} // namespace

QCoro::Task<> quitRunningCopies(RunningApplications copies)
{
    return quitRunningCopies(std::move(copies), quitTimeout, nullptr);
}

QCoro::Task<> quitRunningCopies(RunningApplications copies, std::chrono::milliseconds timeout,
                                const Cancellation *cancellation)
{
    for (const std::shared_ptr<RunningApplication> &copy : copies) {
        if (copy->isTerminated())
            continue;
        if (!copy->terminate() && !copy->isTerminated())
            throw InstallFailure::stillOpen();
        if (!co_await terminatesWithin(copy, timeout, cancellation))
            throw InstallFailure::stillOpen();
    }
}

#include "quitrunningcopies.moc"
