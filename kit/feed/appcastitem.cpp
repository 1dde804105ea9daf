#include "kit/feed/appcastitem.h"

std::optional<AppcastRelease> AppcastItem::release(const QUrl &feed) const
{
    // Publishers write an address as they see it: blanks around it are no part of it, and a
    // space in a file name stands for %20, as a browser takes it.
    QByteArray written = url.trimmed();
    // An empty address would resolve to the feed itself.
    if (written.isEmpty())
        return std::nullopt;
    written.replace(' ', "%20");
    QUrl address(QString::fromUtf8(written), QUrl::StrictMode);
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
