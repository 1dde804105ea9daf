#include "kit/feed/appcastitem.h"

namespace {

// An enclosure's address resolved against the feed's; nothing unless it is a usable https one.
std::optional<QUrl> resolvedAddress(const QByteArray &url, const QUrl &feed)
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
    return address;
}

std::optional<QString> text(const std::optional<QByteArray> &bytes)
{
    return bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
}

} // namespace

std::optional<AppcastRelease> AppcastItem::release(const QUrl &feed) const
{
    std::optional<QUrl> address = resolvedAddress(url, feed);
    if (!address)
        return std::nullopt;
    QList<AppcastDelta> usable;
    for (const Delta &delta : deltas) {
        if (std::optional<QUrl> deltaAddress = resolvedAddress(delta.url, feed))
            usable.append(AppcastDelta{QString::fromUtf8(delta.deltaFrom).trimmed(), *std::move(deltaAddress),
                                       text(delta.edSignature), delta.length});
    }
    return AppcastRelease{version, minimumSystemVersion, *std::move(address), text(edSignature), length, std::move(usable)};
}
