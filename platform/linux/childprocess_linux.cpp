/*
 * Starts child processes, either waiting for one and collecting its output or leaving it detached.
 * For a waited child, two pipes are made, the write ends are redirected onto its standard streams,
 * and both are read to the end before its status is collected. Failures to start are thrown as
 * PlatformError; how the child itself ended is returned in the Outcome.
 */
#include "platform/childprocess.h"

#include "platform/linux/spawndetached.h"
#include "platform/linux/uniquefd.h"
#include "platform/linux/waitstatus.h"
#include "platform/platformerror.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

PlatformError launchError(int errnum, const QString &program)
{
    return PlatformError::fromErrno(errnum, QStringLiteral("Could not run %1").arg(program),
                                    PlatformError::Access::Read);
}

// Both ends close on exec, so only the descriptors duplicated onto 1 and 2 reach a child.
struct Pipe {
    explicit Pipe(const QString &program)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw launchError(errno, program);
        read.reset(fds[0]);
        write.reset(fds[1]);
    }
    UniqueFd read;
    UniqueFd write;
};

// Reads both streams until each has reached its end.
void drain(int outFd, int errFd, QByteArray &out, QByteArray &err)
{
    std::array<char, 65536> buffer;
    std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
    std::array<QByteArray *, 2> sinks{&out, &err};
    // Counts the streams that have not ended; the loop finishes when it reaches 0.
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            // A signal merely interrupted the wait, so poll again.
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the
            // read below then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), n);
            } else if (n == 0 || errno != EINTR) {
                // poll() skips negative descriptors, so a finished stream no longer wakes the
                // loop.
                fds[i].fd = -1; // end of stream
                --open;
            }
        }
    }
}

} // namespace

namespace ChildProcess {

Outcome run(const QString &program, const QStringList &arguments)
{
    const ArgumentVector argv(program, arguments);
    Pipe out(program), err(program);

    SpawnSettings settings(false, true, nullptr);
    settings.redirect(out.write.get(), STDOUT_FILENO);
    settings.redirect(err.write.get(), STDERR_FILENO);
    if (settings.error() != 0)
        throw launchError(settings.error(), program);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno.
    const int spawnError
        = ::posix_spawn(&pid, argv.program(), settings.actions(), settings.attributes(), argv.argv(), environ);
    if (spawnError != 0)
        throw launchError(spawnError, program);

    // Only the child may hold the write ends, or the reads below never see the end.
    out.write.reset();
    err.write.reset();

    Outcome outcome;
    // Must come before waitpid: a child with more output than a pipe holds would block on writing
    // and never exit. Reading both streams together avoids the same deadlock between them.
    drain(out.read.get(), err.read.get(), outcome.standardOutput, outcome.standardError);

    int status = 0;
    // Collecting the status also removes the zombie; an interrupted wait is repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not wait for %1").arg(program));
    }
    outcome.terminationStatus = terminationStatus(status);
    // Kept apart from the status so that callers can tell a killed child from one that exited.
    outcome.signalled = WIFSIGNALED(status);
    return outcome;
}

void startDetached(const QString &program, const QStringList &arguments, const QString &currentDirectory)
{
    if (const int error = spawnDetached({program, arguments, currentDirectory, false}))
        throw launchError(error, program);
}

} // namespace ChildProcess
