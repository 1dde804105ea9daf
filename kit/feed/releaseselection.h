#pragma once

#include "kit/feed/appcastitem.h"
#include "kit/feed/appcastrelease.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The newest item (by version ordering) that a system of `systemVersion` supports and whose
// address is usable, as a release with its address resolved against `feed`. An item
// qualifies when it names no minimum or a minimum not above the system's version, and no
// maximum or a maximum not below it. Among equal versions the one listed first wins.
// Nothing when no item qualifies.
std::optional<AppcastRelease> newestSupportedRelease(const QList<AppcastItem> &items, const QString &systemVersion,
                                                     const QUrl &feed = {});

// The same choice made while the items stream by, keeping only the best so far: the newest
// item a system of `systemVersion` supports, whatever its address.
class NewestSupportedItem
{
public:
    explicit NewestSupportedItem(QString systemVersion) : m_systemVersion(std::move(systemVersion)) {}

    void offer(AppcastItem &&item);
    const std::optional<AppcastItem> &best() const { return m_best; }

private:
    QString m_systemVersion;
    std::optional<AppcastItem> m_best;
};

// The lowest minimum system version named by any item with a usable address whose maximum
// does not rule this system out (the first of equals), or nothing when there is none.
std::optional<QString> lowestMinimumSystemVersion(const QList<AppcastItem> &items, const QString &systemVersion,
                                                  const QUrl &feed = {});

// The running system's version as major.minor.patch, the patch always written (14.5.0).
struct OperatingSystemVersion;
QString systemVersionString(const OperatingSystemVersion &version);
QString systemVersionString();
