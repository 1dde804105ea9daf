#pragma once

#include <sys/wait.h>

// How a program that ended is reported, by the installer and the stand-in tools alike: its
// exit status, or the number of the signal that ended it. Needs only the system headers.
inline int terminationStatus(int waitStatus)
{
    return WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}
