#include "kit/feed/releaseselection.h"

#include "kit/config/versionordering.h"
#include "platform/processinfo.h"

#include <algorithm>
#include <vector>

namespace {

// A version without its trailing zero components: 14.5.0 and 14.5 name the same system.
QStringView withoutTrailingZeros(QStringView version)
{
    for (;;) {
        const qsizetype dot = version.lastIndexOf(u'.');
        if (dot < 0)
            return version;
        const QStringView last = version.sliced(dot + 1);
        if (last.isEmpty() || !std::all_of(last.begin(), last.end(), [](QChar c) { return c == u'0'; }))
            return version;
        version.truncate(dot);
    }
}

// The publisher capped this item below the system: as if it were not in the feed. A cap of
// 14.5 is meant to admit 14.5.0.
bool isCappedBelow(const AppcastItem &item, const QString &systemVersion)
{
    return item.maximumSystemVersion
        && isVersionAscending(withoutTrailingZeros(*item.maximumSystemVersion), withoutTrailingZeros(systemVersion));
}

bool supports(const QString &systemVersion, const AppcastItem &item)
{
    // An empty minimum qualifies: every version orders after the empty string.
    if (item.minimumSystemVersion && isVersionAscending(systemVersion, *item.minimumSystemVersion))
        return false;
    return !isCappedBelow(item, systemVersion);
}

// The index of the newest supported item that `usable` lets through, or -1.
template<typename Usable>
qsizetype newestSupported(const QList<AppcastItem> &items, const QString &systemVersion, Usable usable)
{
    qsizetype best = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!supports(systemVersion, items[i]) || !usable(i))
            continue;
        if (best < 0 || isVersionAscending(items[best].version, items[i].version))
            best = i;
    }
    return best;
}

std::vector<std::optional<AppcastRelease>> releasesOf(const QList<AppcastItem> &items, const QUrl &feed)
{
    std::vector<std::optional<AppcastRelease>> releases;
    releases.reserve(items.size());
    for (const AppcastItem &item : items)
        releases.push_back(item.release(feed));
    return releases;
}

} // namespace

std::optional<AppcastRelease> newestSupportedRelease(const QList<AppcastItem> &items, const QString &systemVersion,
                                                     const QUrl &feed)
{
    // Usually the newest item's address is good, and only that one is parsed.
    const qsizetype newest = newestSupported(items, systemVersion, [](qsizetype) { return true; });
    if (newest < 0)
        return std::nullopt;
    if (std::optional<AppcastRelease> release = items[newest].release(feed))
        return release;
    // Otherwise every address is resolved once, which keeps a feed full of bad addresses
    // linear, and the choice is made again among the usable ones.
    const std::vector<std::optional<AppcastRelease>> releases = releasesOf(items, feed);
    const qsizetype best = newestSupported(items, systemVersion, [&](qsizetype i) { return releases[i].has_value(); });
    if (best < 0)
        return std::nullopt;
    return releases[best];
}

void NewestSupportedItem::offer(AppcastItem &&item)
{
    if (supports(m_systemVersion, item) && (!m_best || isVersionAscending(m_best->version, item.version)))
        m_best = std::move(item);
}

std::optional<QString> lowestMinimumSystemVersion(const QList<AppcastItem> &items, const QString &systemVersion,
                                                  const QUrl &feed)
{
    std::optional<QString> lowest;
    for (const AppcastItem &item : items) {
        if (!item.minimumSystemVersion || isCappedBelow(item, systemVersion) || !item.release(feed))
            continue;
        if (!lowest || isVersionAscending(*item.minimumSystemVersion, *lowest))
            lowest = item.minimumSystemVersion;
    }
    return lowest;
}

QString systemVersionString(const OperatingSystemVersion &version)
{
    return QStringLiteral("%1.%2.%3").arg(version.major).arg(version.minor).arg(version.patch);
}

QString systemVersionString()
{
    return systemVersionString(operatingSystemVersion());
}
