#pragma once

// What the administrator script runner and its helper program agree on.
namespace AdministratorScript {

// The helper's file name, beside the installer's other tools.
inline constexpr char helperName[] = "run-administrator-script";

// The first line the helper writes, before the script starts. Without it, an exit status
// is pkexec's own (126: prompt dismissed, 127: not authorised), not the script's.
inline constexpr char startedLine[] = "install-corvane administrator script started\n";

} // namespace AdministratorScript
