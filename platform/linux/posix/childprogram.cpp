/*
 * Spawns a program with this process's environment, optionally gathers its standard error through
 * a pipe, and then reaps it. The order matters: spawn, close the parent's write end, drain the
 * pipe, wait.
 */
#include "platform/linux/posix/childprogram.h"

#include "platform/linux/uniquefd.h"
#include "platform/linux/waitstatus.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int runProgram(const std::vector<std::string> &argv, std::string *errorOutput)
{
    std::vector<char *> pointers;
    for (const std::string &argument : argv)
        pointers.push_back(const_cast<char *>(argument.c_str()));
    // posix_spawn needs a closing null. The pointers borrow from `argv`, which must hold at least
    // the program's path.
    pointers.push_back(nullptr);

    UniqueFd errorRead, errorWrite;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errorOutput) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return -1;
        errorRead.reset(ends[0]);
        errorWrite.reset(ends[1]);
        // The copy made by dup2 does not inherit O_CLOEXEC, so it survives the exec while both
        // original ends close.
        posix_spawn_file_actions_adddup2(&actions, errorWrite.get(), STDERR_FILENO);
    }
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (errorOutput) {
        // While the parent held a write end, the read below would never see end of file.
        errorWrite.reset();
        if (spawnError == 0) {
            char buffer[4096];
            ssize_t n;
            // Drained before waitpid: a child blocked on a full pipe would never exit.
            while ((n = ::read(errorRead.get(), buffer, sizeof buffer)) != 0) {
                if (n > 0)
                    errorOutput->append(buffer, std::size_t(n));
                else if (errno != EINTR)
                    break;
            }
        }
        errorRead.reset();
    }
    if (spawnError != 0) {
        // posix_spawn returns its error instead of setting errno.
        errno = spawnError;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return terminationStatus(status);
}
