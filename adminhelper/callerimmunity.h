#pragma once

#include <chrono>

// Puts the helper out of its caller's reach, first thing: it leaves the caller's session (no
// controlling terminal, so no ^Z, ^\ or ^C reaches it), reads nothing from the caller,
// ignores the signals a terminal or a closed pipe sends, dumps no core, and is ended by the
// system after `limit` whatever it is doing (a killed helper's leftovers are cleaned up by
// the next one).
//
// A process that leads its process group (a job a shell started) cannot leave its session:
// then the work goes on in a child that can, and the caller's process only waits for it and
// exits with its status, so this returns only in the process that does the work. Returns
// false when the system refused any of it.
bool leaveTheCallersReach(std::chrono::seconds limit);
