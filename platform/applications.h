#pragma once

#include <QString>
#include <QStringList>

// Installed applications: bundles ("X.app" folders) in the applications folders.
namespace Applications {

// "/Applications", then "~/Applications".
QStringList searchRoots();

// The bundles whose "Contents/Info.plist" names `bundleIdentifier` (exactly, case included):
// those directly in each root and those one folder below, root by root, each level in name
// order. Hidden entries (work and staging folders) and symbolic links are passed over.
// Missing or unreadable folders are simply empty.
QStringList bundlesWithIdentifier(const QString &bundleIdentifier, const QStringList &roots = searchRoots());

} // namespace Applications
