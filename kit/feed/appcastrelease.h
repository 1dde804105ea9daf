#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One release of the feed.
struct AppcastRelease {
    QString version;
    std::optional<QString> minimumSystemVersion;
    QUrl url;

    friend bool operator==(const AppcastRelease &, const AppcastRelease &) = default;
};
