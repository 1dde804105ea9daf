#pragma once

#include <QString>

#include <optional>

// What keeps the bundle at `bundle` from being put in place as the release of `identifier`
// and `version`, in a few plain words ("Contents is a symbolic link", "the executable
// Corvane is missing"), or nothing when it may be put in place.
//
// The bundle must be a real folder (not a link) holding a real "Contents" folder, whose
// "Info.plist" is a regular file of at most maximumInfoSize bytes holding a property list
// that names `identifier` and a build equal to `version` under the version ordering, and
// whose "CFBundleExecutable" names a regular, executable file directly in "Contents/MacOS",
// reached without any link on the way. Every user must be able to follow that way (enter the
// folders, read Info.plist, run the executable): a copy root puts in place is root's, so the
// others' permissions are what its users get.
std::optional<QString> bundleProblem(const QString &bundle, const QString &identifier, const QString &version);

// Throws InstallerError, naming the problem, unless the unpacked bundle at `bundle` may be
// put in place as the release of `version` of the configured bundle identifier.
void checkUnpackedBundle(const QString &bundle, const QString &version);

namespace BundleCheck {
// Far above any real information dictionary, far below what would strain memory.
constexpr qint64 maximumInfoSize = 1024 * 1024;
} // namespace BundleCheck
