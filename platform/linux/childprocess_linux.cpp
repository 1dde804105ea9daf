#include "platform/childprocess.h"

#include "platform/platformerror.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The encoded program path and arguments, kept alive for the argv pointers.
class ArgumentVector
{
public:
    ArgumentVector(const QString &program, const QStringList &arguments)
    {
        m_storage.reserve(arguments.size() + 1);
        m_storage.append(QFile::encodeName(program));
        for (const QString &argument : arguments)
            m_storage.append(QFile::encodeName(argument));
        for (QByteArray &item : m_storage)
            m_pointers.push_back(item.data());
        m_pointers.push_back(nullptr);
    }

    const char *program() const { return m_storage.first().constData(); }
    char *const *argv() const { return m_pointers.data(); }

private:
    QList<QByteArray> m_storage;
    std::vector<char *> m_pointers;
};

class FileDescriptor
{
public:
    FileDescriptor() = default;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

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
    FileDescriptor read;
    FileDescriptor write;
};

// The child starts with no blocked and no ignored signals, whatever this process set up.
void resetSignals()
{
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &defaults, nullptr);
    }
}

// Reads both streams until each has reached its end.
void drain(int outFd, int errFd, QByteArray &out, QByteArray &err)
{
    std::array<char, 65536> buffer;
    std::array<pollfd, 2> fds{pollfd{outFd, POLLIN, 0}, pollfd{errFd, POLLIN, 0}};
    std::array<QByteArray *, 2> sinks{&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), n);
            } else if (n == 0 || errno != EINTR) {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, argv.program(), &actions, &attributes, argv.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        throw launchError(spawnError, program);

    // Only the child may hold the write ends, or the reads below never see the end.
    out.write.reset();
    err.write.reset();

    Outcome outcome;
    drain(out.read.get(), err.read.get(), outcome.standardOutput, outcome.standardError);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not wait for %1").arg(program));
    }
    outcome.terminationStatus = WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
    return outcome;
}

void startDetached(const QString &program, const QStringList &arguments, const QString &currentDirectory)
{
    // Everything the children need is prepared before forking: after fork() only
    // async-signal-safe calls are allowed in a threaded process.
    const ArgumentVector argv(program, arguments);
    const QByteArray directory = QFile::encodeName(currentDirectory);
    Pipe report(program);

    const pid_t middle = ::fork();
    if (middle < 0)
        throw launchError(errno, program);
    if (middle == 0) {
        // The middle child starts the program and exits at once, so the program is adopted
        // by init (or the nearest subreaper) and never becomes a zombie of ours.
        report.read.reset();
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int error = errno;
            (void)!::write(report.write.get(), &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild == 0) {
            resetSignals();
            int error = 0;
            if (::chdir(directory.constData()) != 0)
                error = errno;
            else
                ::execve(argv.program(), argv.argv(), environ);
            if (error == 0)
                error = errno;
            (void)!::write(report.write.get(), &error, sizeof error);
            ::_exit(127);
        }
        ::_exit(0);
    }

    report.write.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The report pipe closes on exec: no bytes mean the program is running.
    int childError = 0;
    ssize_t n;
    do {
        n = ::read(report.read.get(), &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    if (n == sizeof childError)
        throw launchError(childError, program);
}

} // namespace ChildProcess
