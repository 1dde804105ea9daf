#pragma once

// What the installer and the administrator helper agree on.
namespace AdministratorHelperProtocol {

// The first line the helper writes, before it looks at the request. Without it, an exit
// status is pkexec's own (126: prompt dismissed, 127: not authorised), not the helper's.
inline constexpr char startedLine[] = "install-corvane administrator helper started\n";

} // namespace AdministratorHelperProtocol
