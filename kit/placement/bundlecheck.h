#pragma once

#include <QString>

#include <optional>

// Who must be able to use a copy once it is in place: its owner, when the user puts it there
// (the copy is the user's), or every user, when it will be root's (the others' permissions
// are then what its users get).
enum class BundleUsers { owner, everyone };

// What keeps the bundle at `bundle` from being put in place as the release of `identifier`
// and `version`, in a few plain words ("Contents is a symbolic link", "the executable
// Corvane is missing"), or nothing when it may be put in place.
//
// The bundle must be a real folder (not a link) holding a real "Contents" folder, whose
// "Info.plist" is a regular file of at most maximumPropertyListFileSize bytes holding a property list
// that names `identifier` and a build not older than `version` under the version ordering
// (an older one would replace a working copy, and be installed again on every run), and
// whose "CFBundleExecutable" names a regular, executable file directly in "Contents/MacOS",
// reached without any link on the way. `users` must be able to follow that way (enter the
// folders, read Info.plist, run the executable).
std::optional<QString> bundleProblem(const QString &bundle, const QString &identifier, const QString &version,
                                     BundleUsers users);

// Throws InstallerError, naming the problem, unless the unpacked bundle at `bundle` may be
// put in place for `users` as the release of `version` of the configured bundle identifier.
void checkUnpackedBundle(const QString &bundle, const QString &version, BundleUsers users);

// Who will use a copy this process puts in `folder`: every user when it will be root's (this
// process is root's, or only the administrator helper may write there), else its owner.
BundleUsers usersOfCopyIn(const QString &folder);
