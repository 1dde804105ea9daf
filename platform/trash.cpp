/*
 * Builds the Trash's folder paths and record text from strings alone; homeTrashFolder() also reads
 * the environment, and nothing here touches the disk.
 */
#include "platform/trash.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace Trash {

QString homeTrashFolderFor(const QString &xdgDataHome, const QString &home)
{
    // An unset variable arrives as an empty string, which is not absolute, so it falls through to
    // HOME just as a relative value does.
    if (QDir::isAbsolutePath(xdgDataHome))
        return QDir::cleanPath(xdgDataHome + QLatin1String("/Trash"));
    if (QDir::isAbsolutePath(home))
        return QDir::cleanPath(home + QLatin1String("/.local/share/Trash"));
    return {};
}

QString homeTrashFolder()
{
    return homeTrashFolderFor(qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("HOME"));
}

QByteArray trashInfo(const QString &originalPath, const QDateTime &deletionDate)
{
    // The path is written as URL-escaped bytes, so any file name survives a line-based file.
    return QByteArrayLiteral("[Trash Info]\nPath=")
        + QFile::encodeName(originalPath).toPercentEncoding("/")
        + QByteArrayLiteral("\nDeletionDate=")
        + deletionDate.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
        + '\n';
}

QStringList volumeTrashFolders(const QString &volumeRoot, uint userId)
{
    // The root "/" joins to "//.Trash/1000", so the result is cleaned again to give
    // "/.Trash/1000".
    const QString top = QDir::cleanPath(volumeRoot);
    return {
        QDir::cleanPath(top + QStringLiteral("/.Trash/%1").arg(userId)),
        QDir::cleanPath(top + QStringLiteral("/.Trash-%1").arg(userId)),
    };
}

} // namespace Trash
