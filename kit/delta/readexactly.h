#pragma once

#include "platform/deltatree.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace Delta {

// Reads exactly `size` bytes in chunks. Throws PlatformError, or InstallerError when the
// file ends first.
void readExactly(DeltaTree::File &file, quint64 size, const QString &what,
                 const std::function<void(QByteArrayView)> &chunk);

} // namespace Delta
