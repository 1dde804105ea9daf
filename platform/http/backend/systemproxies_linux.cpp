#include "platform/http/backend/networkmodule.h"

#include <proxy.h>

namespace {

// One factory for the process, never freed: making one loads every settings module (tens of
// milliseconds), while a lookup reads the settings as they are at that moment. libproxy
// serialises lookups on a factory itself.
pxProxyFactory *factory()
{
    static pxProxyFactory *const shared = px_proxy_factory_new();
    return shared;
}

} // namespace

void prepareProxyLookup()
{
    factory();
}

QStringList lookUpProxies(const QUrl &url)
{
    pxProxyFactory *const proxies = factory();
    if (!proxies)
        return {};
    char **entries = px_proxy_factory_get_proxies(proxies, url.toEncoded().constData());
    if (!entries)
        return {};
    QStringList list;
    for (char **entry = entries; *entry; ++entry)
        list.append(QString::fromUtf8(*entry));
    px_proxy_factory_free_proxies(entries);
    return list;
}
