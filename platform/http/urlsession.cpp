/*
 * Loads https addresses for a UrlSession as coroutines, each transfer running on a pool thread.
 * data() and download() both go through perform(), which for each address in a redirect chain
 * checks the scheme, gets the proxies and tries them in turn with a new CurlTransfer. The callers
 * differ in the set-up they hand to perform(): one collects the body in memory, the other streams
 * it into a PartialFile. The CurlTransfer is shared between the pool thread and the waiting
 * coroutine, and progress travels back through a ProgressRelay and the event loop.
 */
#include "platform/http/urlsession.h"

#include "platform/http/curltransfer.h"
#include "platform/http/httpbackend.h"
#include "platform/partialfile.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

namespace {

constexpr std::chrono::milliseconds progressInterval{20};

// perform() calls this for each hop, so a redirect from https to http throws just as a first
// address would. An https address with an empty host counts as unsupported.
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
    // Set on the transfer's thread when a delivery is posted, cleared by that delivery.
    std::atomic<bool> pending{false};
    bool open = true; // on the awaiting thread only
};

// Stops a running transfer when the waiting operation ends, by returning or by being
// destroyed.
struct TransferGuard {
    std::shared_ptr<CurlTransfer> transfer;
    // This also runs after a normal end, when the pool's work is already over. The flag guards no
    // other data, so relaxed order is enough.
    ~TransferGuard() { transfer->abandoned.store(true, std::memory_order_relaxed); }
};

// No delivery of progress once the waiting operation has ended.
struct RelayGuard {
    std::shared_ptr<ProgressRelay> relay;
    ~RelayGuard() { relay->open = false; }
};

// perform() asks for a new transfer for each proxy and each redirect, so nothing from a failed try
// is carried into the next.
std::shared_ptr<CurlTransfer> makeTransfer(const QUrl &url, const UrlSession &session)
{
    auto transfer = std::make_shared<CurlTransfer>();
    transfer->url = url.toEncoded();
    transfer->inactivityTimeout = session.inactivityTimeout();
    transfer->minimumSpeed = session.minimumSpeed();
    transfer->extraCaCertificates = session.extraCaCertificates();
    return transfer;
}

// The pool's lambda shares ownership of the transfer, which therefore outlives a coroutine
// destroyed in mid-transfer. The backend is held by reference and must live until the work ends.
QFuture<void> start(const HttpBackend &backend, std::shared_ptr<CurlTransfer> transfer)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [&backend, transfer] { backend.perform(*transfer); });
}

// An https address without a port gets the key of one that spells out 443. The path is left out,
// so the answer for one path serves the whole host.
QString hostKey(const QUrl &url)
{
    return url.scheme().toLower() + QLatin1String("://") + url.host(QUrl::FullyEncoded) + u':'
        + QString::number(url.port(443));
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
    // Without the line break, the BEGIN line of the next certificate would run on from the END
    // line of this one.
    if (!m_extraCaCertificates.endsWith('\n'))
        m_extraCaCertificates += '\n';
    return *this;
}

UrlSession &UrlSession::setProxyLookup(ProxyLookup lookup)
{
    m_proxyLookup = std::move(lookup);
    return *this;
}

QCoro::Task<QList<ProxyAddress>> UrlSession::proxiesFor(const QUrl &url) const
{
    const QString key = hostKey(url);
    if (const auto found = m_proxies->constFind(key); found != m_proxies->constEnd())
        co_return *found;
    // A PAC script can be slow or fetch itself: never on the awaiting thread, and not
    // waited for longer than a silent transfer would be.
    QFutureWatcher<QStringList> watcher;
    // The lambda has its own copies of the lookup function and the address, because it may still
    // be running after a time-out has ended this coroutine.
    const QFuture<QStringList> lookup =
        QtConcurrent::run(QThreadPool::globalInstance(), [find = m_proxyLookup, url] { return find(url); });
    watcher.setFuture(lookup);
    if (!lookup.isFinished()) {
        const auto finished = co_await qCoro(&watcher, &QFutureWatcher<QStringList>::finished, m_inactivityTimeout);
        if (!finished) {
            throw PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::timedOut,
                                QStringLiteral("Could not load %1: the proxy settings gave no answer for %2 seconds.")
                                    .arg(url.toString())
                                    .arg(double(m_inactivityTimeout.count()) / 1000.0));
        }
    }
    const QList<ProxyAddress> candidates = proxyCandidates(lookup.result());
    // Reached only when the lookup gave an answer; after a time-out nothing is stored, and the
    // next request asks again.
    m_proxies->insert(key, candidates);
    co_return candidates;
}

QCoro::Task<std::shared_ptr<CurlTransfer>> UrlSession::perform(QUrl url,
                                                               std::function<void(const std::shared_ptr<CurlTransfer> &)> setUp) const
{
    // Redirects are followed here rather than by libcurl, so that each new host goes out
    // the way the settings give for it.
    const HttpBackend *backend = nullptr;
    for (int redirects = 0;; ++redirects) {
        checkScheme(url);
        if (!backend)
            backend = co_await awaitHttpBackend();
        const QList<ProxyAddress> candidates = co_await proxiesFor(url);
        std::shared_ptr<CurlTransfer> transfer;
        for (const ProxyAddress &proxy : candidates) {
            transfer = makeTransfer(url, *this);
            transfer->proxy = proxy;
            // Run for each try, so download() reads the file's size and validator anew each time.
            setUp(transfer);
            const TransferGuard guard{transfer};
            co_await start(*backend, transfer);
            // Only an unreachable proxy leads to the next candidate. Any other outcome, and that
            // of the last candidate, is returned with its error for the caller to throw.
            if (!transfer->proxyUnreachable())
                break;
        }
        if (!transfer->redirected)
            co_return transfer;
        // With a limit of 16, the count is 16 at the seventeenth request: sixteen redirects have
        // been followed, and one more throws.
        if (redirects == maximumRedirects) {
            throw PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::httpTooManyRedirects,
                                QStringLiteral("Could not load %1: more than %2 redirects.")
                                    .arg(url.toString())
                                    .arg(maximumRedirects));
        }
        // A relative location is completed from the current address: c seen from /a/b becomes
        // /a/c. The loop then checks the new scheme before sending anything.
        url = url.resolved(QUrl::fromEncoded(transfer->location));
    }
}

QCoro::Task<HttpResponse> UrlSession::data(QUrl url) const
{
    const std::shared_ptr<CurlTransfer> transfer =
        co_await perform(std::move(url), [](const std::shared_ptr<CurlTransfer> &transfer) { transfer->maximumLength = maximumDataLength; });
    if (std::optional<PlatformError> error = transfer->error())
        throw *std::move(error);
    co_return answer(*transfer, std::move(transfer->body));
}

QCoro::Task<HttpResponse> UrlSession::download(QUrl url, std::shared_ptr<PartialFile> file,
                                               std::optional<qint64> maximumLength, Progress progress) const
{
    const auto relay = std::make_shared<ProgressRelay>();
    relay->progress = std::move(progress);
    const RelayGuard relayGuard{relay};
    QObject *const receiver = QCoreApplication::instance();
    // Capturing by reference works because this coroutine's frame, which holds the file and the
    // limit, stays alive while perform() is awaited.
    const auto setUp = [&](const std::shared_ptr<CurlTransfer> &transfer) {
        transfer->maximumLength = maximumLength;
        transfer->resumeFrom = file->size();
        transfer->ifRange = file->validator();
        transfer->file = file;
        // The transfer stores the callback, so a shared pointer in it would keep the transfer
        // alive for good.
        const std::weak_ptr<CurlTransfer> weakTransfer = transfer;
        transfer->onProgress = [relay, weakTransfer, receiver,
                                lastPost = std::chrono::steady_clock::time_point()](bool last) mutable {
            const auto now = std::chrono::steady_clock::now();
            // After a post at 0 ms, reports at 5 and 15 ms are dropped and one at 20 ms may pass.
            // The last report skips this test.
            if (!last && now - lastPost < progressInterval)
                return;
            if (relay->pending.exchange(true, std::memory_order_acq_rel))
                return;
            lastPost = now;
            QMetaObject::invokeMethod(receiver, [relay, weakTransfer] {
                // Cleared before the counts are read, so a report that comes during the callback
                // can post another delivery and its count is not lost.
                relay->pending.store(false, std::memory_order_release);
                const std::shared_ptr<CurlTransfer> transfer = weakTransfer.lock();
                if (!relay->open || !transfer || !relay->progress)
                    return;
                relay->progress(transfer->received.load(std::memory_order_relaxed),
                                transfer->total.load(std::memory_order_relaxed));
            }, Qt::QueuedConnection);
        };
    };
    const std::shared_ptr<CurlTransfer> transfer = co_await perform(std::move(url), setUp);
    // Tested before error(), so a failed write reaches the caller as the exception it raised.
    if (transfer->writeError)
        std::rethrow_exception(transfer->writeError);
    if (std::optional<PlatformError> error = transfer->error())
        throw *std::move(error);
    HttpResponse response = answer(*transfer, {});
    response.continued = transfer->continued;
    co_return response;
}
