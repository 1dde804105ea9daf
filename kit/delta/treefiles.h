#pragma once

#include "platform/linux/uniquefd.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

// File access for building and reading bundle trees: nothing is ever reached through a link.
namespace Delta {

// Opens `path` (a bundle path) below the folder `root`, following no link on the way or at
// the end. Throws PlatformError.
UniqueFd openBeneath(int root, QByteArrayView path, int flags, const QString &what);
// Opens a folder that must be a real one. Throws PlatformError.
UniqueFd openFolder(const QString &path);

// Reads the file to its end in chunks, handing each to `chunk`. Throws PlatformError.
void readChunks(int fd, const QString &what, const std::function<void(QByteArrayView)> &chunk);
// Reads exactly `size` bytes in chunks. Throws PlatformError, or InstallerError when the
// file ends first.
void readChunks(int fd, quint64 size, const QString &what, const std::function<void(QByteArrayView)> &chunk);
// Writes all of `bytes`. Throws PlatformError.
void writeAll(int fd, QByteArrayView bytes, const QString &what);

inline constexpr qsizetype chunkSize = 1 << 20;

} // namespace Delta
