#pragma once

#include "kit/config/installlocationconfig.h"

#include <QLatin1StringView>
#include <QString>

#include <functional>

// Names written beside the destination, in its folder.
namespace PlacementNames {
// The old copy while it is being replaced.
inline constexpr QLatin1StringView backup{"Corvane (previous).app"};
// A full copy of the new bundle before the administrator script moves it into place.
inline constexpr QLatin1StringView staging{".Corvane-installing.app"};
} // namespace PlacementNames

// The text of the system's password prompt.
const QString &administratorPrompt();

// Moves an item to the Trash; throws PlatformError.
using TrashItem = std::function<void(const QString &path)>;
// Runs an AppleScript source; throws PlatformError in the script domain.
using ScriptRunner = std::function<void(const QString &source)>;
using AdministratorPlacement = std::function<void(const QString &bundle, const QString &target, bool replacing)>;

TrashItem userTrash();
ScriptRunner systemScriptRunner();
AdministratorPlacement systemAdministratorPlacement();

// `path` as one single-quoted shell word ("'" written as '\'').
QString shellQuoted(const QString &path);
// `text` as an AppleScript string literal (backslashes doubled, then quotes escaped).
QString appleScriptQuoted(const QString &text);

// The administrator script that copies `bundle` to `target`'s folder under the staging name
// and moves it into place, keeping the old copy aside until the new one stands. `copyTool`
// takes the place of /usr/bin/ditto.
QString administratorScript(const QString &bundle, const QString &target, bool replacing,
                            const QString &copyTool = InstallLocationConfig::copyToolPath());
// The AppleScript statement that runs `script` with administrator privileges after the
// password prompt.
QString administratorStatement(const QString &script);

// Puts `bundle` at `target` through the administrator script; the bundle stays where it was.
// Throws InstallFailure::passwordCancelled() when the prompt is dismissed, and InstallerError
// when the script fails or cannot run.
void placeAsAdministrator(const QString &bundle, const QString &target, bool replacing,
                          const ScriptRunner &run = systemScriptRunner(),
                          const QString &copyTool = InstallLocationConfig::copyToolPath());

// Puts the new bundle at `target` with the user's own rights: moved there when nothing is
// there, or swapped with the Corvane copy there, whose old bundle then goes to the Trash (or
// is deleted, or at worst stays beside it as the backup). Only when that fails for lack of
// permission does the administrator placement take over. Throws what checkDestination()
// throws, the platform's error of the move or replacement, or the administrator's error.
void place(const QString &bundle, const QString &target, const TrashItem &trash = userTrash(),
           const AdministratorPlacement &asAdministrator = systemAdministratorPlacement());
