#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

// A proxy on loopback that tunnels: HTTP CONNECT, and SOCKS5 without authentication (both on
// the same port, told apart by the first byte). It notes each tunnel asked for and the
// Proxy-Authorization that came with it; it can demand credentials (407) or refuse every
// CONNECT (403). It runs on the event loop of the thread that made it.
class TunnelProxy : public QObject
{
    Q_OBJECT

public:
    struct Tunnel {
        QByteArray target; // host:port
        QByteArray authorization; // the header's value, empty when none
        bool socks = false;
    };

    explicit TunnelProxy(QObject *parent = nullptr);

    bool listen();
    quint16 port() const { return m_server.serverPort(); }

    // Only a CONNECT with this Proxy-Authorization value is let through (407 otherwise).
    void requireAuthorization(QByteArray value) { m_requiredAuthorization = std::move(value); }
    // Every CONNECT is answered with 403.
    void refuseAll() { m_refuseAll = true; }

    const QList<Tunnel> &tunnels() const { return m_tunnels; }

private:
    void accept();

    QTcpServer m_server;
    QByteArray m_requiredAuthorization;
    bool m_refuseAll = false;
    QList<Tunnel> m_tunnels;
};
