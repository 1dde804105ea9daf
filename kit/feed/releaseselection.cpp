#include "kit/feed/releaseselection.h"

#include "kit/config/versionordering.h"
#include "platform/processinfo.h"

std::optional<AppcastRelease> newestSupportedRelease(const QList<AppcastRelease> &releases,
                                                     const QString &systemVersion)
{
    const AppcastRelease *best = nullptr;
    for (const AppcastRelease &release : releases) {
        // An empty minimum qualifies: every version orders after the empty string.
        if (release.minimumSystemVersion && isVersionAscending(systemVersion, *release.minimumSystemVersion))
            continue;
        if (!best || isVersionAscending(best->version, release.version))
            best = &release;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<QString> lowestMinimumSystemVersion(const QList<AppcastRelease> &releases)
{
    std::optional<QString> lowest;
    for (const AppcastRelease &release : releases) {
        if (!release.minimumSystemVersion)
            continue;
        if (!lowest || isVersionAscending(*release.minimumSystemVersion, *lowest))
            lowest = release.minimumSystemVersion;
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
