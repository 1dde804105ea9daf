/*
 * Lists the installed copies of the configured bundle identifier and picks the newest. The bundles
 * found under the search roots are filtered first, dropping the excluded one and those on
 * read-only volumes or in a trash, and the rest are read for their build. The trash lookup is
 * passed in as a function; userTrashRelationship supplies the one for the home trash.
 */
#include "kit/placement/installedcopies.h"

#include "kit/config/installerconfig.h"
#include "kit/config/versionordering.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

#include <QDir>

namespace {

QString standardized(const QString &path)
{
    return QDir::cleanPath(path);
}

} // namespace

TrashRelationship userTrashRelationship()
{
    return [](const QString &path) { return Trash::relationship(path, Trash::homeTrashFolder()); };
}

std::optional<InstallLocation::Copy> installedCopy(const QString &bundle)
{
    const auto info = Bundle::infoDictionary(bundle);
    if (!info)
        return std::nullopt;
    const QVariant build = info->value(QStringLiteral("CFBundleVersion"));
    if (build.typeId() != QMetaType::QString)
        return std::nullopt;
    return InstallLocation::Copy{bundle, build.toString()};
}

bool isOnReadOnlyVolume(const QString &path)
{
    try {
        return Volume::isReadOnly(path);
    } catch (const PlatformError &) {
        // A volume that cannot be queried counts as writable, so its copy stays in the list.
        return false;
    }
}

bool isInTrash(const QString &path, const TrashRelationship &relationship)
{
    // Whole components are compared: "/Volumes/Disk/.Trashes/501/A.app" matches, but a folder
    // called "Old.Trash" does not. This also recognises trash folders other than the one the
    // relationship function knows.
    const QStringList components = standardized(path).split(QLatin1Char('/'));
    if (components.contains(QLatin1String(".Trash")) || components.contains(QLatin1String(".Trashes")))
        return true;
    try {
        const Trash::Relationship answer = relationship(path);
        return answer == Trash::Relationship::contains || answer == Trash::Relationship::same;
    } catch (const PlatformError &) {
        return false;
    }
}

QList<InstallLocation::Copy> installedCopies(const QStringList &bundles, const QString &excluding,
                                             const TrashRelationship &relationship)
{
    const QString left = standardized(excluding);
    QList<InstallLocation::Copy> copies;
    for (const QString &bundle : bundles) {
        // Both sides are cleaned, so a trailing slash or a doubled separator cannot hide the
        // excluded bundle.
        if (standardized(bundle) == left || isOnReadOnlyVolume(bundle) || isInTrash(bundle, relationship))
            continue;
        if (auto copy = installedCopy(bundle))
            copies.append(*copy);
    }
    return copies;
}

QList<InstallLocation::Copy> listInstalledCopies(const QStringList &searchRoots, const QString &ownBundle,
                                                 const TrashRelationship &relationship)
{
    const QStringList bundles =
        Applications::bundlesWithIdentifier(InstallerConfig::bundleIdentifier(), searchRoots);
    return installedCopies(bundles, ownBundle, relationship);
}

std::optional<InstallLocation::Copy> newestCopy(const QList<InstallLocation::Copy> &copies)
{
    std::optional<InstallLocation::Copy> best;
    for (const InstallLocation::Copy &copy : copies) {
        // Only a strictly newer build replaces the best, so builds 3, 5, 5 give the first 5.
        if (!best || isVersionAscending(best->build, copy.build))
            best = copy;
    }
    return best;
}
