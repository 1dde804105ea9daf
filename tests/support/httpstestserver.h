#pragma once

#include "tests/support/testcertificateauthority.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSslServer;
class QSslSocket;

// An HTTPS/1.1 server on loopback (or any given address) for tests and benchmarks. Each
// path answers with a scripted response: any status, headers and body (a repeated one, with
// or without its length, or chunked with trailers), a redirect, a body streamed from a file
// in chunks, a trickle, a stall, a connection dropped part-way through the body (with or
// without TLS's close_notify), or the rest of a body asked for with Range and If-Range.
// Every answer closes its connection. It runs on the event loop of the thread that made it.
class HttpsTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target; // as sent: path and query
        QString path;
        QHash<QByteArray, QByteArray> headers; // names in lower case
    };

    struct Response {
        int status = 200;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // The body is sent this many times over (a large body without holding it).
        qint64 repeat = 1;
        // When set, the body is this file, read and sent in chunks as the peer takes them.
        QString bodyFile;
        // The Content-Length sent; by default the body's real size.
        std::optional<qint64> contentLength;
        // Send no Content-Length: the body ends when the connection closes.
        bool announceLength = true;
        // Send the body chunked (no Content-Length), ending with these trailer lines (each
        // ending in CRLF; none when empty).
        std::optional<QByteArray> chunkedTrailer;
        // End the connection with TLS's close_notify; without it the close is a bare TCP
        // one, as when someone on the way cuts the connection.
        bool closeNotify = true;
        // Close the connection after this many body bytes.
        std::optional<qint64> dropAfter;
        // Send nothing more after this many body bytes (0: headers only), and keep the
        // connection open until the peer gives up.
        std::optional<qint64> stallAfter;
        // Send nothing at all, not even the status line.
        bool stallBeforeHeaders = false;
        // The body goes out in pieces of this size, with this pause between them.
        qint64 chunkSize = 64 * 1024;
        std::chrono::milliseconds chunkInterval{0};
        // A 200 answers a request for "Range: bytes=N-" with a 206 of the rest, unless its
        // If-Range names another validator than this answer's ETag (or Last-Modified).
        bool honourRanges = false;
        // The body starts this many bytes in (set for a 206 by ranged()).
        qint64 offset = 0;

        static Response ok(QByteArray body, QByteArray contentType = "application/xml");
        static Response withStatus(int status, QByteArray body = {});
        static Response redirect(const QUrl &location, int status = 302);
        static Response file(const QString &path, QByteArray contentType = "application/octet-stream");
        static Response stall();
    };

    using Handler = std::function<Response(const Request &)>;

    // `response` as it answers `request`: a 206 of the rest when it honours ranges and the
    // request asks for one it can give, else unchanged. Every answer goes through this.
    static Response ranged(const Request &request, Response response);

    // Serves with `identity`, which the clients' trusted authority must have issued.
    explicit HttpsTestServer(const TestIdentity &identity, QObject *parent = nullptr);
    ~HttpsTestServer() override;

    // Listens on `address` and `port` (0: a free port). False when that is not possible.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QHostAddress address() const;

    // https://<host>:<port><path>, the host being the listening address unless given.
    QUrl url(const QString &path, const QString &host = {}) const;

    // What `path` (without the query) answers. Paths without a route answer 404.
    void route(const QString &path, Response response);
    void route(const QString &path, Handler handler);
    // What paths without a route answer (404 unless set).
    void setFallback(Handler handler) { m_fallback = std::move(handler); }

    // Every request received so far, in order of arrival.
    const QList<Request> &requests() const { return m_requests; }
    int requestCount(const QString &path) const;
    // Connections that have not yet closed (stalled ones included).
    int openConnections() const;

private:
    class Exchange;

    void accept();
    Response answer(const Request &request);

    std::unique_ptr<QSslServer> m_server;
    QHash<QString, Handler> m_routes;
    Handler m_fallback;
    QList<Request> m_requests;
    int m_openConnections = 0;
};
