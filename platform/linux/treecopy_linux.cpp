/*
 * Runs the shared tree copier with fixed options, turning its CopyFailure into a PlatformError,
 * and picks the rights for a copy from its target path.
 */
#include "platform/linux/treecopy_linux.h"

#include "platform/platformerror.h"

#include <QDir>
#include <QFile>

namespace TreeCopy {

void copyTree(const QString &source, const QString &target, const QString &what, CopyRights rights)
{
    try {
        ::copyTree(QFile::encodeName(source).toStdString(), QFile::encodeName(target).toStdString(),
                   CopyOptions{.rights = rights, .keepOwners = true, .keepAttributes = false,
                               .mergeIntoExisting = false, .makeParents = false});
    } catch (const CopyFailure &failure) {
        throw PlatformError::fromErrno(failure.error, what);
    }
}

CopyRights rightsFor(const QString &target, const QStringList &roots)
{
    const QString path = QDir::cleanPath(target);
    // cleanPath has dropped a trailing slash, so "Foo.app/" matches too.
    if (path.endsWith(QLatin1String(".app")))
        return CopyRights::applicationSafe;
    for (const QString &root : roots) {
        const QString folder = QDir::cleanPath(root);
        // With the root /apps, /apps/x matches, but /apps itself and /apps2/x do not.
        if (path.startsWith(folder + QLatin1Char('/')))
            return CopyRights::applicationSafe;
    }
    return CopyRights::kept;
}

} // namespace TreeCopy
