/*
 * Cuts the process off from its caller in a fixed order: signals, core size and standard input
 * first, then the session, then the alarm. What comes before the fork is inherited by the worker,
 * so it is set up once for both processes. The alarm has to come last, because a child does not
 * inherit its parent's pending alarm.
 */
#include "callerimmunity.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

bool leaveTheCallersReach(std::chrono::seconds limit)
{
    for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGQUIT, SIGHUP, SIGINT, SIGPIPE, SIGTERM}) {
        if (std::signal(signal, SIG_IGN) == SIG_ERR)
            return false;
    }
    const rlimit noCore{0, 0};
    if (::setrlimit(RLIMIT_CORE, &noCore) != 0)
        return false;
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull < 0 || ::dup2(devNull, STDIN_FILENO) != STDIN_FILENO)
        return false;
    if (devNull != STDIN_FILENO)
        ::close(devNull);

    if (::setsid() < 0) {
        if (errno != EPERM)
            return false;
        const pid_t worker = ::fork();
        if (worker < 0)
            return false;
        if (worker > 0) {
            int status = 0;
            while (::waitpid(worker, &status, 0) < 0) {
                if (errno != EINTR)
                    std::_Exit(127);
            }
            // A worker that exits with 1 gives 1 here; one ended by SIGALRM, signal 14, gives 142.
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        if (::setsid() < 0)
            return false;
    }
    // SIGALRM's default action ends the process; nothing here catches or ignores it.
    std::signal(SIGALRM, SIG_DFL);
    ::alarm(unsigned(limit.count()));
    return true;
}
