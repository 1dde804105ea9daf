#pragma once

#include "kit/feed/appcastrelease.h"

#include <QList>
#include <QString>

#include <optional>

// The newest release (by version ordering) that a system of `systemVersion` supports: a
// release qualifies when it names no minimum or a minimum not above the system's version.
// Among equal versions the one listed first wins. Nothing when no release qualifies.
std::optional<AppcastRelease> newestSupportedRelease(const QList<AppcastRelease> &releases,
                                                     const QString &systemVersion);

// The lowest minimum system version named by any release (the first of equals), or nothing
// when no release names one.
std::optional<QString> lowestMinimumSystemVersion(const QList<AppcastRelease> &releases);

// The running system's version as major.minor.patch, the patch always written (14.5.0).
struct OperatingSystemVersion;
QString systemVersionString(const OperatingSystemVersion &version);
QString systemVersionString();
