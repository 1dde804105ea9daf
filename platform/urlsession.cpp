#include "platform/urlsession.h"

#include "platform/curltransfer.h"
#include "platform/partialfile.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

constexpr std::chrono::milliseconds progressInterval{20};

void checkScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        throw PlatformError(QString(PlatformError::urlDomain),
                            UrlErrorCode::appTransportSecurityRequiresSecureConnection,
                            QStringLiteral("Could not load %1: only secure (https) connections are allowed.")
                                .arg(url.toString()));
    }
    if (scheme != QLatin1String("https") || url.host().isEmpty()) {
        throw PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::unsupportedURL,
                            QStringLiteral("Could not load %1: unsupported URL.").arg(url.toString()));
    }
}

// Progress handed from the transfer's thread to the awaiting one. At most one delivery waits
// in the event queue at a time, and one is posted at most every 20 ms (waking the main
// thread for every piece of a fast link cost more CPU than the transfer); each reads the
// latest count when it runs, and the last one, posted as the transfer ends, the final count.
struct ProgressRelay {
    UrlSession::Progress progress;
    std::atomic<bool> pending{false};
    bool open = true; // on the awaiting thread only
};

// Ends what the awaiting side shares with the transfer when the waiting operation ends, by
// returning or by being destroyed: no delivery after that, and a running transfer stops.
struct TransferGuard {
    std::shared_ptr<CurlTransfer> transfer;
    std::shared_ptr<ProgressRelay> relay;
    ~TransferGuard()
    {
        transfer->abandoned.store(true, std::memory_order_relaxed);
        if (relay)
            relay->open = false;
    }
};

std::shared_ptr<CurlTransfer> makeTransfer(const QUrl &url, const UrlSession &session)
{
    checkScheme(url);
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->url = url.toEncoded();
    transfer->inactivityTimeout = session.inactivityTimeout();
    transfer->minimumSpeed = session.minimumSpeed();
    transfer->extraCaCertificates = session.extraCaCertificates();
    return transfer;
}

QFuture<void> start(std::shared_ptr<CurlTransfer> transfer)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [transfer] { transfer->perform(); });
}

HttpResponse answer(const CurlTransfer &transfer, QByteArray body)
{
    return HttpResponse{std::move(body), int(transfer.statusCode), QUrl::fromEncoded(transfer.effectiveUrl)};
}

} // namespace

UrlSession &UrlSession::setInactivityTimeout(std::chrono::milliseconds timeout)
{
    m_inactivityTimeout = timeout;
    return *this;
}

UrlSession &UrlSession::setMinimumSpeed(qint64 bytesPerSecond)
{
    m_minimumSpeed = bytesPerSecond;
    return *this;
}

UrlSession &UrlSession::addCaCertificates(const QByteArray &pem)
{
    m_extraCaCertificates += pem;
    if (!m_extraCaCertificates.endsWith('\n'))
        m_extraCaCertificates += '\n';
    return *this;
}

QCoro::Task<HttpResponse> UrlSession::data(QUrl url) const
{
    const std::shared_ptr<CurlTransfer> transfer = makeTransfer(url, *this);
    transfer->maximumLength = maximumDataLength;
    const TransferGuard guard{transfer, nullptr};
    co_await start(transfer);
    if (std::optional<PlatformError> error = transfer->error())
        throw *std::move(error);
    co_return answer(*transfer, std::move(transfer->body));
}

QCoro::Task<HttpResponse> UrlSession::download(QUrl url, std::shared_ptr<PartialFile> file,
                                               std::optional<qint64> maximumLength, Progress progress) const
{
    const std::shared_ptr<CurlTransfer> transfer = makeTransfer(url, *this);
    transfer->maximumLength = maximumLength;
    transfer->resumeFrom = file->size();
    transfer->ifRange = file->validator();
    transfer->file = std::move(file);
    const auto relay = std::make_shared<ProgressRelay>();
    relay->progress = std::move(progress);
    const std::weak_ptr<CurlTransfer> weakTransfer = transfer;
    QObject *const receiver = QCoreApplication::instance();
    transfer->onProgress = [relay, weakTransfer, receiver,
                            lastPost = std::chrono::steady_clock::time_point()](bool last) mutable {
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - lastPost < progressInterval)
            return;
        if (relay->pending.exchange(true, std::memory_order_acq_rel))
            return;
        lastPost = now;
        QMetaObject::invokeMethod(receiver, [relay, weakTransfer] {
            relay->pending.store(false, std::memory_order_release);
            const std::shared_ptr<CurlTransfer> transfer = weakTransfer.lock();
            if (!relay->open || !transfer || !relay->progress)
                return;
            relay->progress(transfer->received.load(std::memory_order_relaxed),
                            transfer->total.load(std::memory_order_relaxed));
        }, Qt::QueuedConnection);
    };
    const TransferGuard guard{transfer, relay};
    co_await start(transfer);
    if (transfer->writeError)
        std::rethrow_exception(transfer->writeError);
    if (std::optional<PlatformError> error = transfer->error())
        throw *std::move(error);
    HttpResponse response = answer(*transfer, {});
    response.continued = transfer->continued;
    co_return response;
}
