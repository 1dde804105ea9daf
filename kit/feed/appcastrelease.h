#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// A delta of a release: what turns the bundle of release `deltaFrom` into this release's.
struct AppcastDelta {
    QString deltaFrom;
    QUrl url; // always https
    std::optional<QString> edSignature;
    std::optional<qint64> length;

    friend bool operator==(const AppcastDelta &, const AppcastDelta &) = default;
};

// One release of the feed.
struct AppcastRelease {
    QString version;
    std::optional<QString> minimumSystemVersion;
    QUrl url; // always https
    // The enclosure's base64 Ed25519 signature of the whole disk image, as written.
    std::optional<QString> edSignature;
    // The enclosure's announced size of the disk image in bytes.
    std::optional<qint64> length;
    // The item's deltas, kept aside: they never change which release is chosen or its image.
    QList<AppcastDelta> deltas = {};

    friend bool operator==(const AppcastRelease &, const AppcastRelease &) = default;
};
