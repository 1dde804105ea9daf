/*
 * Compares the count a read gives back with the size asked for, so that a shortened file becomes
 * an error.
 */
#include "kit/delta/readexactly.h"

#include "kit/failure/installererror.h"

namespace Delta {

void readExactly(DeltaTree::File &file, quint64 size, const QString &what,
                 const std::function<void(QByteArrayView)> &chunk)
{
    if (file.read(size, what, chunk) != size)
        throw InstallerError(QStringLiteral("%1: the file ends early.").arg(what));
}

} // namespace Delta
