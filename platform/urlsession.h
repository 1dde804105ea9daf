#pragma once

#include "platform/platformerror.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// An HTTP answer of any status: a response, never an error. Transfers that produce no
// answer throw PlatformError in the URL domain.
struct HttpResponse {
    QByteArray body;
    int statusCode = 0; // 0 when the answer is not HTTP
    QUrl url; // the address that answered, after redirects
};

// URL loading on the one process-wide access manager: plain GETs, redirects followed but
// never from HTTPS down to HTTP, the system's proxy settings, TLS peers always verified.
// A session is a small value; a default-constructed one is the shared session. Tests make
// one that also trusts their own certificate authority or gives up sooner.
//
// Everything here runs on the thread of the access manager: the main thread.
class UrlSession
{
public:
    static constexpr std::chrono::milliseconds defaultInactivityTimeout{std::chrono::seconds(60)};
    static constexpr int maximumRedirects = 16;

    UrlSession() = default;

    // A transfer during which no data moves for this long fails with timedOut.
    UrlSession &setInactivityTimeout(std::chrono::milliseconds timeout);
    std::chrono::milliseconds inactivityTimeout() const { return m_inactivityTimeout; }

    // Certificate authorities trusted besides the system's (never instead of them).
    UrlSession &addCaCertificates(const QList<QSslCertificate> &certificates);
    const QList<QSslCertificate> &extraCaCertificates() const { return m_extraCaCertificates; }

    // A GET request for `url` with the redirect policy and TLS settings of this session.
    QNetworkRequest request(const QUrl &url) const;

    // Starts a GET for `url` on the shared access manager and watches it (see watch()). The
    // caller owns the reply. Only https is loaded: http throws
    // appTransportSecurityRequiresSecureConnection, any other scheme unsupportedURL.
    QNetworkReply *get(const QUrl &url) const;

    // Aborts `reply` once no data has moved for the inactivity time-out, so that
    // transferError() reports timedOut. get() does this already; call it for a reply
    // started on the access manager directly.
    void watch(QNetworkReply *reply) const;

    // Fetches `url` whole: the body and the final answer, whatever its status. A failed
    // transfer throws its URL-domain error.
    QCoro::Task<HttpResponse> data(const QUrl &url) const;

    // The process-wide access manager, made on first use. Use it from the main thread only.
    static QNetworkAccessManager &networkAccessManager();

private:
    std::chrono::milliseconds m_inactivityTimeout = defaultInactivityTimeout;
    QList<QSslCertificate> m_extraCaCertificates;
};

// The URL-domain error of a finished reply whose transfer failed, or nothing when the reply
// carries an HTTP answer (of any status, 404 and 500 included). TLS failures of replies
// made by the shared access manager get the precise certificate code.
std::optional<PlatformError> transferError(const QNetworkReply &reply);

// The HTTP status of a finished reply, 0 when there is none.
int httpStatusCode(const QNetworkReply &reply);
