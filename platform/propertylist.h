#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists, XML or binary. Dictionaries become QVariantMap, arrays QVariantList,
// strings QString, integers qint64, reals double, booleans bool, data QByteArray and dates
// QDateTime. Anything that is not a property list gives nothing.
std::optional<QVariant> propertyListFromData(const QByteArray &data);

// The property list in a file, or nothing when it cannot be read or parsed.
std::optional<QVariant> propertyListFromFile(const QString &path);

// An XML property list of `value` (maps, lists, strings, integers, booleans, data).
QByteArray xmlPropertyList(const QVariant &value);
