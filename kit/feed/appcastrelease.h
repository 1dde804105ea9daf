#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One release of the feed.
struct AppcastRelease {
    QString version;
    std::optional<QString> minimumSystemVersion;
    QUrl url; // always https
    // The enclosure's base64 Ed25519 signature of the whole disk image, as written.
    std::optional<QString> edSignature;
    // The enclosure's announced size of the disk image in bytes.
    std::optional<qint64> length;

    friend bool operator==(const AppcastRelease &, const AppcastRelease &) = default;
};
