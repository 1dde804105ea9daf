#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

// One way out to an address, as the system's proxy settings name it ("direct://",
// "http://host:port", "socks5://user:password@host:port", ...). The credentials are kept
// apart from the address so that only the transfer ever sees them.
struct ProxyAddress {
    // For libcurl: empty for a direct connection, else scheme://host:port.
    QByteArray curlProxy;
    QByteArray user;
    QByteArray password;

    bool isDirect() const { return curlProxy.isEmpty(); }
    // host:port, for reports; never the credentials. Empty for a direct connection.
    QString shown() const;
};

// Reads one entry of the system's list; nothing for a scheme libcurl cannot use or an
// address without a host.
std::optional<ProxyAddress> parseProxyAddress(const QString &entry);

// The usable entries of a list in their order; a list with none means a direct connection.
QList<ProxyAddress> proxyCandidates(const QStringList &entries);

// The proxies the system's settings name for an address, best first. Called off the main
// thread; may take long (a configuration script can fetch itself).
using ProxyLookup = std::function<QStringList(const QUrl &url)>;

// The desktop's settings (GNOME, KDE, a PAC script, WPAD) and the environment, through
// libproxy in the network module (see httpbackend.h); none when that cannot be loaded.
QStringList systemProxiesFor(const QUrl &url);

// Loads the network module and what systemProxiesFor needs, so that the first transfer does
// not wait for them. Blocks: meant for a worker at start-up.
void prepareSystemProxies();
