#include "kit/feed/appcastitem.h"

std::optional<AppcastRelease> AppcastItem::release(const QUrl &feed) const
{
    // An empty address would resolve to the feed itself.
    if (url.trimmed().isEmpty())
        return std::nullopt;
    QUrl address(QString::fromUtf8(url), QUrl::StrictMode);
    if (!address.isValid())
        return std::nullopt;
    if (address.isRelative()) {
        if (!feed.isValid() || feed.isRelative())
            return std::nullopt;
        address = feed.resolved(address);
    }
    // Only an https address is usable: a release is code this machine will run.
    if (!address.isValid() || address.scheme() != u"https" || address.host().isEmpty())
        return std::nullopt;
    std::optional<QString> signature;
    if (edSignature)
        signature = QString::fromUtf8(*edSignature);
    return AppcastRelease{version, minimumSystemVersion, std::move(address), std::move(signature), length};
}
