/*
 * Tells an empty destination, an existing copy and an obstacle apart before anything is placed
 * there. The item's type is read first, and only a directory has its bundle identifier compared
 * with the configured one.
 */
#include "kit/placement/destinationcheck.h"

#include "kit/config/installerconfig.h"
#include "kit/failure/installererror.h"
#include "platform/bundle.h"
#include "platform/filemanager.h"
#include "platform/platformerror.h"

#include <QDir>

#include <cerrno>

namespace {

bool isMissingItem(const PlatformError &error)
{
    // Absence can be reported in either error domain, so both codes count.
    return (error.domain() == PlatformError::cocoaDomain && error.code() == FileErrorCode::readNoSuchFile)
        || (error.domain() == PlatformError::posixDomain && error.code() == ENOENT);
}

bool isCorvane(const QString &bundle)
{
    return Bundle::identifier(bundle) == InstallerConfig::bundleIdentifier();
}

} // namespace

bool checkDestination(const QString &destination)
{
    // Cleaning drops a trailing slash, with which the system could examine a link's target instead
    // of the link.
    const QString path = QDir::cleanPath(destination);
    FileManager::ItemType type;
    try {
        type = FileManager::itemType(path);
    } catch (const PlatformError &error) {
        if (isMissingItem(error))
            return false;
        throw;
    }
    if (type == FileManager::ItemType::symbolicLink)
        throw InstallerError(path + QLatin1String(" is a symbolic link."));
    if (type == FileManager::ItemType::directory && isCorvane(path))
        return true;
    throw InstallerError(path + QLatin1String(" is not Corvane."));
}
