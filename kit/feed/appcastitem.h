#pragma once

#include "kit/feed/appcastrelease.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// One item of the feed as written, before its enclosure address is resolved: a release once
// that address proves usable. Parsing an address is the dearest part of reading an item, so
// it is left until the item is a candidate.
struct AppcastItem {
    QString version;
    std::optional<QString> minimumSystemVersion;
    std::optional<QString> maximumSystemVersion;
    // The enclosure's url and signature attributes as written (UTF-8); the address may be
    // relative.
    QByteArray url;
    std::optional<QByteArray> edSignature;
    std::optional<qint64> length;
    // The enclosures of the item's `sparkle:deltas`, as written.
    struct Delta {
        QByteArray deltaFrom;
        QByteArray url;
        std::optional<QByteArray> edSignature;
        std::optional<qint64> length;

        friend bool operator==(const Delta &, const Delta &) = default;
    };
    QList<Delta> deltas = {};

    // The release this item describes, its address resolved against `feed` (the feed's own
    // address); nothing when the address is not a usable https one. Deltas without a usable
    // https address are left out.
    std::optional<AppcastRelease> release(const QUrl &feed) const;

    friend bool operator==(const AppcastItem &, const AppcastItem &) = default;
};

// Its members keep no pointers into themselves, so a list of items grows in place.
Q_DECLARE_TYPEINFO(AppcastItem, Q_RELOCATABLE_TYPE);
