#pragma once

#include <QString>

// Writes to `output` the delta that turns the bundle `oldBundle` into `newBundle`: a file
// whose content the old bundle already holds is copied (whatever its old path), a file
// changed in place is patched with its old self as the reference, anything else is added.
// Throws InstallerError or PlatformError; nothing is left at `output` then.
void makeDelta(const QString &oldBundle, const QString &newBundle, const QString &output);
