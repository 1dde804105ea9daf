#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// Bundles: a folder "X.app" whose "Contents/Info.plist" holds the information dictionary and
// whose "Contents/MacOS/<CFBundleExecutable>" is the program.
namespace Bundle {

// The information dictionary of the bundle at `bundlePath`, or nothing when it has none or
// it cannot be read.
std::optional<QVariantMap> infoDictionary(const QString &bundlePath);

// The bundle identifier (CFBundleIdentifier) that the information dictionary `info`, or the
// bundle at `bundlePath`, carries; nothing when it has none that is a string.
std::optional<QString> identifier(const QVariantMap &info);
std::optional<QString> identifier(const QString &bundlePath);

// The installer's own bundle: the "*.app" folder around the running executable when there
// is one, else the executable's folder.
QString mainBundlePath();

// The installer's own information dictionary: its bundle's, else the version and build
// compiled in.
std::optional<QVariantMap> mainInfoDictionary();

} // namespace Bundle
