#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists, XML or binary. Dictionaries become QVariantMap, arrays QVariantList,
// strings QString, integers qint64, reals double, booleans bool, data QByteArray and dates
// QDateTime. Anything that is not a property list gives nothing.
std::optional<QVariant> propertyListFromData(const QByteArray &data);

// The most a property list file (a bundle's information dictionary) may hold: far above any
// real one, far below what would strain memory.
inline constexpr qint64 maximumPropertyListFileSize = 1024 * 1024;

// The property list in a file, or nothing when it cannot be read or parsed or is larger
// than maximumPropertyListFileSize.
std::optional<QVariant> propertyListFromFile(const QString &path);

// An XML property list of `value` (maps, lists, strings, integers, booleans, data).
QByteArray xmlPropertyList(const QVariant &value);
