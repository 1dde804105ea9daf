#pragma once

#include "kit/placement/installlocation.h"
#include "platform/applications.h"
#include "platform/bundle.h"
#include "platform/trash.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// How a path stands to the user's Trash; throws PlatformError when that cannot be told.
using TrashRelationship = std::function<Trash::Relationship(const QString &path)>;

// The relationship to the Trash folders of this user (home Trash from the environment).
TrashRelationship userTrashRelationship();

// The copy at `bundle`: its path as given and its "CFBundleVersion", or nothing when there is
// no bundle there or its build is missing or not a string.
std::optional<InstallLocation::Copy> installedCopy(const QString &bundle);

// Whether `path` lies on a volume mounted read-only. False when that cannot be told.
bool isOnReadOnlyVolume(const QString &path);

// Whether `path` runs through a ".Trash" or ".Trashes" folder, or else lies in (or is) one of
// the user's Trash folders. False when that cannot be told.
bool isInTrash(const QString &path, const TrashRelationship &relationship = userTrashRelationship());

// The copies at `bundles`, in their order, leaving out the bundle at `excluding` (compared
// with "." and ".." resolved), those on read-only volumes, those in the Trash and those that
// are no copies.
QList<InstallLocation::Copy> installedCopies(const QStringList &bundles, const QString &excluding,
                                             const TrashRelationship &relationship = userTrashRelationship());

// The installed copies of Corvane the applications folders hold, the installer itself left
// out. Asks afresh on every call.
QList<InstallLocation::Copy> listInstalledCopies(const QStringList &searchRoots = Applications::searchRoots(),
                                                 const QString &ownBundle = Bundle::mainBundlePath(),
                                                 const TrashRelationship &relationship = userTrashRelationship());

// The copy with the highest build; among equal builds the first. Nothing for no copies.
std::optional<InstallLocation::Copy> newestCopy(const QList<InstallLocation::Copy> &copies);
