#include "platform/proxyaddress.h"

#include <proxy.h>

#include <memory>

QStringList systemProxiesFor(const QUrl &url)
{
    // A factory per lookup: lookups are rare (one per host and session), and a factory
    // reads the settings as they are now.
    const std::unique_ptr<pxProxyFactory, void (*)(pxProxyFactory *)> factory(px_proxy_factory_new(),
                                                                              &px_proxy_factory_free);
    if (!factory)
        return {};
    char **proxies = px_proxy_factory_get_proxies(factory.get(), url.toEncoded().constData());
    if (!proxies)
        return {};
    QStringList entries;
    for (char **entry = proxies; *entry; ++entry)
        entries.append(QString::fromUtf8(*entry));
    px_proxy_factory_free_proxies(proxies);
    return entries;
}
