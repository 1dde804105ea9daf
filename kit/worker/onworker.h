#pragma once

#include <QFuture>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <type_traits>

// Runs `work` on a worker of the global thread pool and suspends until it has returned, so
// the event loop stays free meanwhile. Gives back what it returned, or throws what it threw:
// the pool wraps an exception of any type but QException in a QUnhandledException, whose
// exception() is the original, rethrown here as it was.
template<typename Work>
QCoro::Task<std::invoke_result_t<Work>> onWorker(Work work)
{
    using Result = std::invoke_result_t<Work>;
    QFuture<Result> future = QtConcurrent::run(std::move(work));
    try {
        if constexpr (std::is_void_v<Result>)
            co_await future;
        else
            co_return co_await future;
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception())
            std::rethrow_exception(wrapped.exception());
        throw;
    }
}
