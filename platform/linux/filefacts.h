#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <optional>

#include <sys/types.h>

// A path as the system calls take it.
inline QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The device of the path, or of its nearest existing ancestor; nothing when not even the
// root can be examined.
std::optional<dev_t> deviceOf(QString path);
