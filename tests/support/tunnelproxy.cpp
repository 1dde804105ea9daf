/*
 * Accepts clients on a loopback port and turns each into a byte relay to the host and port it
 * names. accept() gathers a client's bytes until its opening request is complete, tells the
 * protocol, records the request and hands the connection to openTunnel(), which dials the far end
 * and sends the success reply only when that is open. relay() then joins the two sockets. All of
 * it runs in signal handlers, so a client's progress lives in what its handler captures, and the
 * refusal settings count from the next request parsed.
 */
#include "tests/support/tunnelproxy.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace {

// Bytes both ways until either side closes.
void relay(QTcpSocket *client, QTcpSocket *upstream)
{
    QObject::connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
    QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, upstream, &QTcpSocket::disconnectFromHost);
    QObject::connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, &QTcpSocket::disconnectFromHost);
}

// Opens the tunnel's far end; `established` is written to the client once it is open.
void openTunnel(QTcpSocket *client, const QByteArray &host, quint16 port, QByteArray established, QByteArray pending)
{
    // The client is the parent, so the far socket is deleted along with it.
    auto *upstream = new QTcpSocket(client);
    QObject::connect(upstream, &QTcpSocket::connected, client, [client, upstream, established, pending] {
        // Written before relay() is wired, so the reply precedes any byte from the far end.
        client->write(established);
        upstream->write(pending);
        relay(client, upstream);
        // Bytes that came while the far end was being dialled were left unread by the handler in
        // accept(). They are forwarded here, after pending, because no further readyRead need come
        // for them.
        if (client->bytesAvailable() > 0)
            upstream->write(client->readAll());
    });
    // Covers a failed dial, when relay() is not in place yet: the client is dropped without a
    // reply.
    QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client] { client->disconnectFromHost(); });
    upstream->connectToHost(QString::fromLatin1(host), port);
}

} // namespace

TunnelProxy::TunnelProxy(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TunnelProxy::accept);
}

bool TunnelProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost);
}

void TunnelProxy::accept()
{
    while (QTcpSocket *client = m_server.nextPendingConnection()) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // A request may arrive in pieces, so these three outlive a single call of the handler.
        // Once handled is set, the handler must leave new bytes in the socket for the tunnel.
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        auto greeted = std::make_shared<bool>(false);
        connect(client, &QTcpSocket::readyRead, this, [this, client, buffer, handled, greeted] {
            if (*handled)
                return;
            *buffer += client->readAll();
            if (buffer->startsWith('\x05')) {
                // Greeting: version, count, methods; then the request: version, CONNECT,
                // reserved, address type, address, port.
                const QByteArray &b = *buffer;
                if (b.size() < 2 || b.size() < 2 + quint8(b[1]))
                    return;
                // A greeting of 05 01 00 puts the request at 3, the address type at 6 and the
                // address at 7. Waiting for request + 5 bytes therefore includes the first address
                // byte, which is the length for type 3.
                const qsizetype request = 2 + quint8(b[1]);
                // The buffer keeps the greeting and is parsed from the start on each call; the
                // flag stops a second reply.
                if (!*greeted) {
                    *greeted = true;
                    client->write(QByteArray("\x05\x00", 2));
                }
                if (b.size() < request + 5)
                    return;
                const quint8 type = quint8(b[request + 3]);
                const qsizetype addressAt = request + 4;
                QByteArray host;
                qsizetype portAt = 0;
                if (type == 1) {
                    portAt = addressAt + 4;
                    if (b.size() < portAt + 2)
                        return;
                    host = QHostAddress(quint32(quint8(b[addressAt])) << 24 | quint32(quint8(b[addressAt + 1])) << 16
                                        | quint32(quint8(b[addressAt + 2])) << 8 | quint32(quint8(b[addressAt + 3])))
                               .toString()
                               .toLatin1();
                } else if (type == 3) {
                    const qsizetype length = quint8(b[addressAt]);
                    // With the address at 7, "localhost" has length 9, so the port is at 17 and 19
                    // bytes are needed.
                    portAt = addressAt + 1 + length;
                    if (b.size() < portAt + 2)
                        return;
                    host = b.mid(addressAt + 1, length);
                } else {
                    client->disconnectFromHost();
                    return;
                }
                // High byte first: 0x01 0xBB gives 443.
                const quint16 port = quint16(quint8(b[portAt]) << 8 | quint8(b[portAt + 1]));
                *handled = true;
                m_tunnels.append({host + ':' + QByteArray::number(port), {}, true});
                openTunnel(client, host, port, QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10),
                           b.mid(portAt + 2));
                return;
            }
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            *handled = true;
            const QList<QByteArray> lines = buffer->first(end).split('\n');
            const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
            Tunnel tunnel;
            tunnel.target = words.value(1);
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("proxy-authorization:"))
                    tunnel.authorization = line.mid(line.indexOf(':') + 1).trimmed();
            }
            // Noted before the checks, so refused requests are listed too.
            m_tunnels.append(tunnel);
            // "localhost:443" gives 9. A missing colon gives -1 and an empty host 0, and both are
            // refused below.
            const qsizetype colon = tunnel.target.lastIndexOf(':');
            if (words.value(0) != "CONNECT" || colon <= 0 || m_refuseAll) {
                client->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            if (!m_requiredAuthorization.isEmpty() && tunnel.authorization != m_requiredAuthorization) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"tests\"\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            openTunnel(client, tunnel.target.first(colon), tunnel.target.sliced(colon + 1).toUShort(),
                       "HTTP/1.1 200 Connection established\r\n\r\n", buffer->sliced(end + 4));
        });
    }
}
