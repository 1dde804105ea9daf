/*
 * Serves scripted responses over TLS, including slow, cut and stalled ones, so that client code
 * can be tested against them. Each accepted socket gets an Exchange, which collects one request
 * head and asks the server's answer() for a Response. answer() records the request, picks a route
 * and lets ranged() turn the result into a partial one. The Exchange then writes the head and
 * feeds the body from pump(), driven by the socket's written signals and a timer. Exchanges are
 * children of the server and share its count of open connections.
 */
#include "tests/support/httpstestserver.h"

#include <QFile>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

// Enough to keep a loopback link busy without holding a large body in socket buffers.
constexpr qint64 maximumBuffered = 256 * 1024;
// A client that sends more than this without finishing its head is cut off, so the head buffer
// cannot grow without end.
constexpr qsizetype maximumRequestHead = 64 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// `pattern` over and over, `repeat` times, read as it is sent.
class RepeatedBody : public QIODevice
{
public:
    // A negative repeat counts as zero. A pattern of 5 bytes with repeat 3 gives a body of 15
    // without storing more than the 5.
    RepeatedBody(QByteArray pattern, qint64 repeat, QObject *parent)
        : QIODevice(parent)
        , m_pattern(std::move(pattern))
        , m_size(m_pattern.size() * std::max<qint64>(repeat, 0))
    {
    }

    qint64 size() const override { return m_size; }

protected:
    // Copies piece by piece, up to the end of the pattern each time. With a pattern of 5 bytes and
    // 15 in all, a read of 6 from position 7 takes 3 bytes from offset 2, then 3 from offset 0. At
    // the end, or with an empty pattern, count is 0, so the loop and its division by the pattern's
    // size are skipped.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min(maxSize, m_size - pos());
        for (qint64 done = 0; done < count;) {
            const qint64 offset = (pos() + done) % m_pattern.size();
            const qint64 piece = std::min(count - done, m_pattern.size() - offset);
            std::memcpy(data + done, m_pattern.constData() + offset, std::size_t(piece));
            done += piece;
        }
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_pattern;
    qint64 m_size;
};

} // namespace

// One connection: reads one request head, answers it as scripted, then closes (or stalls).
class HttpsTestServer::Exchange : public QObject
{
public:
    Exchange(QSslSocket *socket, HttpsTestServer *server, int *openCount)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
        , m_openCount(openCount)
    {
        ++*m_openCount;
        // Ties the socket's life to this exchange instead of to the listening server.
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, &Exchange::readRequest);
        connect(socket, &QSslSocket::bytesWritten, this, &Exchange::pump);
        connect(socket, &QSslSocket::encryptedBytesWritten, this, &Exchange::pump);
        // Deletion is deferred because the signal comes from the socket, a child that would
        // otherwise be destroyed while it is still emitting.
        connect(socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, this, &QObject::deleteLater);
        // Bytes may have arrived before readyRead was connected, and no new signal would come for
        // them.
        readRequest();
    }

    ~Exchange() override { --*m_openCount; }

private:
    // Collects bytes until the blank line that ends a request head, across as many signals as it
    // takes. After the answer has begun, further input is read and dropped, so one connection
    // serves one request.
    void readRequest()
    {
        if (m_answered) {
            m_socket->readAll();
            return;
        }
        m_head += m_socket->readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_head.size() > maximumRequestHead)
                m_socket->abort();
            return;
        }
        m_answered = true;
        // Splitting at the line feed leaves a carriage return on each line; the trimming below
        // removes it.
        const QList<QByteArray> lines = m_head.left(end).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        // The query is left out here, so "/a?x=1" is routed as "/a", while `target` keeps the full
        // text.
        request.path = QUrl::fromEncoded(request.target).path();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Names are stored in lower case, which ranged() relies on when it looks up "range"
            // and "if-range". Lines without a name before the colon are skipped.
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        start(m_server->answer(request));
    }

    void start(const Response &response)
    {
        // The connection stays open with nothing sent. As m_sending is still false, pump() does
        // nothing either.
        if (response.stallBeforeHeaders)
            return;
        if (response.bodyFile.isEmpty()) {
            m_source = new RepeatedBody(response.body, response.repeat, this);
        } else {
            m_source = new QFile(response.bodyFile, this);
        }
        if (!m_source->open(QIODevice::ReadOnly)) {
            m_socket->abort();
            return;
        }
        if (response.offset > 0 && !m_source->seek(response.offset)) {
            m_socket->abort();
            return;
        }
        // What is left from the offset on. With a 10-byte body, offset 4 and dropAfter 2, size is
        // 6 and the limit 2: the head announces 6 bytes and only 2 follow.
        const qint64 size = m_source->size() - response.offset;
        m_limit = size;
        if (response.dropAfter)
            m_limit = std::min(m_limit, *response.dropAfter);
        if (response.stallAfter) {
            m_limit = std::min(m_limit, *response.stallAfter);
            m_stall = true;
        }

        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status)
            + "\r\n";
        // A body with a trailer is sent in chunks and carries no length. With neither chunks nor
        // an announced length, the client learns the end of the body from the close.
        if (response.chunkedTrailer)
            head += "Transfer-Encoding: chunked\r\n";
        else if (response.announceLength)
            head += "Content-Length: " + QByteArray::number(response.contentLength.value_or(size)) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        m_socket->write(head);
        m_size = size;
        m_trailer = response.chunkedTrailer;
        m_closeNotify = response.closeNotify;
        // At least 1, since reads of zero bytes would never move the body forward.
        m_chunkSize = std::max<qint64>(1, response.chunkSize);
        m_chunkInterval = response.chunkInterval;
        m_sending = true;
        pump();
    }

    // Entered from start(), both written signals and the pause timer, so it has to cope with calls
    // at any stage of the answer. The flags decide whether there is something to do.
    void pump()
    {
        if (m_closing) {
            closeWhenWritten();
            return;
        }
        // During a pause the written signals still arrive; without this check they would send the
        // next chunk early.
        if (!m_sending || m_pausing)
            return;
        // Counts plain and encrypted bytes still waiting. When the limit is reached the loop ends,
        // and a later written signal takes it up again.
        while (m_sent < m_limit && m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() < maximumBuffered) {
            const QByteArray chunk = m_source->read(std::min(m_chunkSize, m_limit - m_sent));
            if (chunk.isEmpty())
                break;
            // Chunk sizes go out in hexadecimal: 26 bytes are announced as "1a".
            if (m_trailer)
                m_socket->write(QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n");
            else
                m_socket->write(chunk);
            m_sent += chunk.size();
            // No pause follows the last piece, so the close is not delayed.
            if (m_chunkInterval.count() > 0 && m_sent < m_limit) {
                m_pausing = true;
                // Bound to this object, so the timer does not fire into an exchange that has been
                // deleted.
                QTimer::singleShot(m_chunkInterval, this, [this] {
                    m_pausing = false;
                    pump();
                });
                return;
            }
        }
        if (m_sent >= m_limit || m_source->atEnd()) {
            m_sending = false;
            // The closing chunk and the trailer follow only a complete body. After a drop they are
            // left out, so the client can tell that the body was cut short.
            if (m_trailer && m_sent >= m_size)
                m_socket->write("0\r\n" + *m_trailer + "\r\n");
            // Sending is over but the socket stays open, leaving the client to wait for the rest.
            if (m_stall)
                return;
            if (m_closeNotify) {
                // The close waits until what was written has gone out.
                m_socket->disconnectFromHost();
            } else {
                // Sends later calls of pump() to closeWhenWritten(), so each written signal checks
                // again until the buffers are empty.
                m_closing = true;
                closeWhenWritten();
            }
        }
    }

    // A bare close once everything written has reached the connection: no close_notify.
    // Checked from the event loop, as the TLS backend may still be moving bytes along
    // inside the write that signalled.
    void closeWhenWritten()
    {
        QMetaObject::invokeMethod(this, [this] {
            // abort() throws away unsent bytes, so it has to wait until both counts are zero.
            if (m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() == 0)
                m_socket->abort();
        }, Qt::QueuedConnection);
    }

    HttpsTestServer *m_server;
    QSslSocket *m_socket;
    int *m_openCount;
    QByteArray m_head;
    bool m_answered = false;
    bool m_sending = false;
    bool m_stall = false;
    bool m_closeNotify = true;
    bool m_closing = false;
    std::optional<QByteArray> m_trailer;
    qint64 m_size = 0;
    QIODevice *m_source = nullptr;
    // Where sending stops: the size left to send, or less when the response is to be dropped or
    // stalled.
    qint64 m_limit = 0;
    qint64 m_sent = 0;
    qint64 m_chunkSize = 0;
    std::chrono::milliseconds m_chunkInterval{0};
    bool m_pausing = false;
};

// Turns a plain 200 into a 206 for requests of the form "bytes=N-". Other forms, a start of 0 and
// a start at or past the end get the response unchanged.
HttpsTestServer::Response HttpsTestServer::ranged(const Request &request, Response response)
{
    const QByteArray range = request.headers.value("range");
    if (!response.honourRanges || response.status != 200 || !range.startsWith("bytes=") || !range.endsWith('-'))
        return response;
    bool isNumber = false;
    // Takes the digits between "bytes=" and the final dash: "bytes=100-" has 10 characters, so 3
    // are read from index 6.
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&isNumber);
    const qint64 size = response.bodyFile.isEmpty() ? response.body.size() * response.repeat
                                                    : QFileInfo(response.bodyFile).size();
    if (!isNumber || start <= 0 || start >= size)
        return response;
    // The client's condition has to equal the response's ETag or Last-Modified value exactly.
    // Otherwise the whole body is sent, as the part the client holds may belong to other content.
    if (request.headers.contains("if-range")) {
        const QByteArray condition = request.headers.value("if-range");
        const bool current = std::any_of(response.headers.cbegin(), response.headers.cend(), [&](const auto &header) {
            const QByteArray name = header.first.toLower();
            return (name == "etag" || name == "last-modified") && header.second == condition;
        });
        if (!current)
            return response;
    }
    response.status = 206;
    response.offset = start;
    // The last position is inclusive: a start of 4 in 10 bytes gives "bytes 4-9/10".
    response.headers.append({"Content-Range", "bytes " + QByteArray::number(start) + '-' + QByteArray::number(size - 1)
                                                  + '/' + QByteArray::number(size)});
    return response;
}

HttpsTestServer::Response HttpsTestServer::Response::ok(QByteArray body, QByteArray contentType)
{
    Response response;
    response.body = std::move(body);
    response.headers.append({"Content-Type", std::move(contentType)});
    return response;
}

HttpsTestServer::Response HttpsTestServer::Response::withStatus(int status, QByteArray body)
{
    Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpsTestServer::Response HttpsTestServer::Response::redirect(const QUrl &location, int status)
{
    Response response;
    response.status = status;
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

HttpsTestServer::Response HttpsTestServer::Response::file(const QString &path, QByteArray contentType)
{
    Response response;
    response.bodyFile = path;
    response.headers.append({"Content-Type", std::move(contentType)});
    return response;
}

HttpsTestServer::Response HttpsTestServer::Response::stall()
{
    Response response;
    response.stallBeforeHeaders = true;
    return response;
}

HttpsTestServer::HttpsTestServer(const TestIdentity &identity, QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QSslServer>())
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(identity.certificate);
    tls.setPrivateKey(identity.privateKey);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server->setSslConfiguration(tls);
    connect(m_server.get(), &QSslServer::pendingConnectionAvailable, this, &HttpsTestServer::accept);
}

// Done in the destructor's body, while the count that each Exchange lowers on its way out still
// exists.
HttpsTestServer::~HttpsTestServer()
{
    // Exchanges are children of this object; they go (and close their sockets) before the
    // listening server does.
    qDeleteAll(findChildren<QObject *>(Qt::FindDirectChildrenOnly));
}

bool HttpsTestServer::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

quint16 HttpsTestServer::port() const
{
    return m_server->serverPort();
}

QHostAddress HttpsTestServer::address() const
{
    return m_server->serverAddress();
}

// Needs a listening server, as the port is known only then. Another `host` changes the name in the
// URL but not where the server listens.
QUrl HttpsTestServer::url(const QString &path, const QString &host) const
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host.isEmpty() ? address().toString() : host);
    url.setPort(port());
    return url.resolved(QUrl(path));
}

void HttpsTestServer::route(const QString &path, Response response)
{
    // The same stored response is copied for each request; a route whose answer should vary takes
    // a Handler instead.
    m_routes.insert(path, [response = std::move(response)](const Request &) { return response; });
}

void HttpsTestServer::route(const QString &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

int HttpsTestServer::requestCount(const QString &path) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
                             [&](const Request &request) { return request.path == path; }));
}

// A connection counts until its Exchange is destroyed, which after a disconnect needs a turn of
// the event loop.
int HttpsTestServer::openConnections() const
{
    return m_openConnections;
}

void HttpsTestServer::accept()
{
    // Takes all waiting connections, as one signal may stand for several.
    while (m_server->hasPendingConnections()) {
        auto *socket = qobject_cast<QSslSocket *>(m_server->nextPendingConnection());
        if (socket)
            new Exchange(socket, this, &m_openConnections);
    }
}

HttpsTestServer::Response HttpsTestServer::answer(const Request &request)
{
    // Recorded before the handler runs, so a handler that asks for requestCount() finds its own
    // request included.
    m_requests.append(request);
    const auto route = m_routes.constFind(request.path);
    if (route == m_routes.cend())
        return ranged(request, m_fallback ? m_fallback(request) : Response::withStatus(404, "Not Found"));
    return ranged(request, (*route)(request));
}
