#pragma once

#include "platform/platformerror.h"
#include "platform/http/proxyaddress.h"

#include <QByteArray>
#include <QHash>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class PartialFile;
struct CurlTransfer;

// An HTTP answer of any status: a response, never an error. Transfers that produce no
// answer throw PlatformError in the URL domain.
struct HttpResponse {
    QByteArray body;
    int statusCode = 0; // 0 when the answer is not HTTP
    QUrl url; // the address that answered, after redirects
    // A download's 206 that continued the bytes its file held.
    bool continued = false;
};

// URL loading: plain GETs of https addresses only, redirects followed but never to another
// scheme, the system's proxy settings (the desktop's, a PAC script, the environment's
// https_proxy and no_proxy), TLS peers
// always verified against the system's authorities. A body without a length, which ends
// with its connection, is whole only when the server ended TLS with close_notify: a bare
// close (anyone on the way can make one) fails with networkConnectionLost. A session is a
// small value; a default-constructed one has the shared defaults. Tests make one that also
// trusts their own certificate authority or gives up sooner.
//
// Each address's proxies are looked up once per host and session (copies share what was
// found), on a thread of the global pool and bounded by the inactivity time-out; the first
// of them that can be reached carries the transfer ("direct://" is no proxy), and an error
// of a transfer through a proxy names it ("via proxy host:port", never its credentials).
//
// Each transfer runs on a thread of the global pool, so the event loop stays free; results
// and progress come back on the thread that awaited (the main thread).
class UrlSession
{
public:
    static constexpr std::chrono::milliseconds defaultInactivityTimeout{std::chrono::seconds(60)};
    static constexpr qint64 defaultMinimumSpeed = 1024; // bytes per second
    static constexpr int maximumRedirects = 16;
    // The most a body fetched whole with data() may hold.
    static constexpr qint64 maximumDataLength = 16 * 1024 * 1024;

    using Progress = std::function<void(qint64 received, qint64 total)>;

    UrlSession() = default;

    // A transfer during which no data moves for this long, or less than the minimum speed
    // for this long, fails with timedOut.
    UrlSession &setInactivityTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds inactivityTimeout() const { return m_inactivityTimeout; }
    UrlSession &setMinimumSpeed(qint64 bytesPerSecond);
    qint64 minimumSpeed() const { return m_minimumSpeed; }

    // Certificate authorities (PEM) trusted besides the system's, never instead of them.
    UrlSession &addCaCertificates(const QByteArray &pem);
    const QByteArray &extraCaCertificates() const { return m_extraCaCertificates; }

    // Where the proxies for an address are found; the system's settings by default.
    UrlSession &setProxyLookup(ProxyLookup lookup);

    // Fetches `url` whole: the body and the final answer, whatever its status. Compressed
    // answers are accepted and decoded. A failed transfer throws its URL-domain error; a
    // body longer than maximumDataLength fails with dataLengthExceedsMaximum, and one that
    // cannot be decoded with cannotDecodeContentData.
    //
    // Only https is loaded: http throws appTransportSecurityRequiresSecureConnection, any
    // other scheme unsupportedURL, before anything is sent.
    QCoro::Task<HttpResponse> data(QUrl url) const;

    // Streams the body of a 200 answer for `url` into `file` and gives the final answer with
    // an empty body. Any other status ends the transfer once its head has arrived, nothing
    // written. No content encoding is asked for, and an answer that has one fails with
    // cannotDecodeContentData. More than `maximumLength` bytes (announced or arriving) fail
    // with dataLengthExceedsMaximum at once. `progress` gets the bytes written so far and the
    // announced length (0 when none) on the awaiting thread, in order, never after this
    // has returned. A failed write is thrown as the file's error.
    //
    // A file that already holds bytes with a validator is continued: only the rest is asked
    // for (Range and If-Range), and a 206 whose Content-Range starts at the file's end and
    // runs to the end of a content of the announced length continues it; its bytes are handed
    // to the file's observer first, and progress starts from them. A 200 (a changed
    // content, or a server without ranges) empties the file and fills it afresh. A 206 that
    // does not fit is refused and empties the file. The file ends holding the validator of
    // the answer its bytes came from (none when that gave none), so that a broken transfer
    // can be continued later.
    QCoro::Task<HttpResponse> download(QUrl url, std::shared_ptr<PartialFile> file,
                                       std::optional<qint64> maximumLength, Progress progress) const;

private:
    QCoro::Task<std::shared_ptr<CurlTransfer>> perform(QUrl url, std::function<void(const std::shared_ptr<CurlTransfer> &)> setUp) const;
    QCoro::Task<QList<ProxyAddress>> proxiesFor(const QUrl &url) const;

    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    ProxyLookup m_proxyLookup = systemProxiesFor;
    // By scheme, host and port.
    std::shared_ptr<QHash<QString, QList<ProxyAddress>>> m_proxies =
        std::make_shared<QHash<QString, QList<ProxyAddress>>>();
    qint64 m_minimumSpeed = defaultMinimumSpeed;
    QByteArray m_extraCaCertificates;
};
