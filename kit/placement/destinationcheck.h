#pragma once

#include <QString>

// What stands at the destination, before anything is changed: false when nothing is there,
// true when a Corvane bundle is (a folder whose "Contents/Info.plist" names the bundle
// identifier, case included). Throws InstallerError for anything else ("<path> is a
// symbolic link." or "<path> is not Corvane."), and the PlatformError when the item cannot
// be examined for a reason other than its absence. Changes nothing.
bool checkDestination(const QString &destination);
