/*
 * Finds a path's device by climbing from it until stat succeeds.
 */
#include "platform/linux/filefacts.h"

#include <QFileInfo>

#include <sys/stat.h>

std::optional<dev_t> deviceOf(QString path)
{
    struct stat st {};
    while (::stat(native(path).constData(), &st) != 0) {
        const QString parent = QFileInfo(path).absolutePath();
        // The root is its own parent, which ends the climb.
        if (parent == path)
            return std::nullopt;
        path = parent;
    }
    return st.st_dev;
}
