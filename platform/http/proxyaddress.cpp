#include "platform/http/proxyaddress.h"

namespace {

// The schemes libcurl is handed, under the name it gives them. SOCKS names are resolved by
// the proxy: behind one, the local resolver often knows nothing of the outside.
QByteArray curlScheme(const QString &scheme)
{
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return scheme.toLatin1();
    if (scheme == QLatin1String("socks") || scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        return "socks5h";
    if (scheme == QLatin1String("socks4") || scheme == QLatin1String("socks4a"))
        return "socks4a";
    return {};
}

int defaultPort(const QByteArray &scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    return 1080;
}

} // namespace

QString ProxyAddress::shown() const
{
    const qsizetype separator = curlProxy.indexOf("://");
    return separator < 0 ? QString() : QString::fromUtf8(curlProxy.sliced(separator + 3));
}

std::optional<ProxyAddress> parseProxyAddress(const QString &entry)
{
    const QUrl url(entry.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("direct"))
        return ProxyAddress{};
    const QByteArray curl = curlScheme(scheme);
    if (curl.isEmpty() || url.host().isEmpty())
        return std::nullopt;
    // An IPv6 literal keeps its brackets, as libcurl wants it.
    const QString host = url.host(QUrl::FullyEncoded);
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    ProxyAddress address;
    address.curlProxy = curl + "://" + hostPart.toUtf8() + ':' + QByteArray::number(url.port(defaultPort(curl)));
    address.user = url.userName(QUrl::FullyDecoded).toUtf8();
    address.password = url.password(QUrl::FullyDecoded).toUtf8();
    return address;
}

QList<ProxyAddress> proxyCandidates(const QStringList &entries)
{
    QList<ProxyAddress> candidates;
    for (const QString &entry : entries) {
        if (std::optional<ProxyAddress> address = parseProxyAddress(entry))
            candidates.append(*std::move(address));
    }
    if (candidates.isEmpty())
        candidates.append(ProxyAddress{});
    return candidates;
}
