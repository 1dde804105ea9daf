#include "platform/linux/spawndetached.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Every signal number, including the ones the C library keeps for itself (32 and 33, which
// sigfillset leaves out): a child of posix_spawn would otherwise start with those ignored.
sigset_t everySignal()
{
    sigset_t all;
    ::sigfillset(&all);
    constexpr int bitsPerWord = 8 * sizeof all.__val[0];
    for (int signal = 32; signal < SIGRTMIN; ++signal)
        all.__val[(signal - 1) / bitsPerWord] |= 1UL << ((signal - 1) % bitsPerWord);
    return all;
}

// Blocks every signal in this thread while it lives: a child that shares this process's memory
// must never run one of its handlers.
class AllSignalsBlocked
{
public:
    AllSignalsBlocked()
    {
        sigset_t all;
        ::sigfillset(&all);
        ::pthread_sigmask(SIG_SETMASK, &all, &m_previous);
    }
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked &) = delete;
    AllSignalsBlocked &operator=(const AllSignalsBlocked &) = delete;

private:
    sigset_t m_previous{};
};

} // namespace

SpawnSettings::SpawnSettings(bool ownSession, bool inputFromNull, const char *directory)
{
    ::posix_spawnattr_init(&m_attributes);
    ::posix_spawn_file_actions_init(&m_actions);
    const sigset_t all = everySignal();
    sigset_t none;
    ::sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (ownSession)
        flags |= POSIX_SPAWN_SETSID;
    keep(::posix_spawnattr_setflags(&m_attributes, flags));
    keep(::posix_spawnattr_setsigdefault(&m_attributes, &all));
    keep(::posix_spawnattr_setsigmask(&m_attributes, &none));
    if (inputFromNull)
        keep(::posix_spawn_file_actions_addopen(&m_actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
    if (directory)
        keep(::posix_spawn_file_actions_addchdir_np(&m_actions, directory));
}

SpawnSettings::~SpawnSettings()
{
    ::posix_spawn_file_actions_destroy(&m_actions);
    ::posix_spawnattr_destroy(&m_attributes);
}

void SpawnSettings::redirect(int from, int to)
{
    keep(::posix_spawn_file_actions_adddup2(&m_actions, from, to));
}

void SpawnSettings::keep(int error)
{
    if (m_error == 0)
        m_error = error;
}

ArgumentVector::ArgumentVector(const QString &program, const QStringList &arguments)
{
    m_storage.reserve(arguments.size() + 1);
    m_storage.append(QFile::encodeName(program));
    for (const QString &argument : arguments)
        m_storage.append(QFile::encodeName(argument));
    for (QByteArray &item : m_storage)
        m_pointers.push_back(item.data());
    m_pointers.push_back(nullptr);
}

int spawnDetached(const DetachedStart &start)
{
    const ArgumentVector argv(start.program, start.arguments);
    const QByteArray directory = QFile::encodeName(start.currentDirectory);
    const SpawnSettings settings(true, start.inputFromNull, directory.constData());
    if (settings.error() != 0)
        return settings.error();

    // The middle child borrows this process's memory and this thread waits until it has exited,
    // so neither child copies the installer's memory (a fork of a process this size costs
    // milliseconds); posix_spawn returns once the program runs, or with why it could not.
    volatile int outcome = 0;
    pid_t middle = -1;
    int forkError = 0;
    {
        const AllSignalsBlocked blocked;
        middle = ::vfork();
        forkError = errno;
        if (middle == 0) {
            pid_t program = 0;
            outcome = ::posix_spawn(&program, argv.program(), settings.actions(), settings.attributes(), argv.argv(),
                                    environ);
            ::_exit(0);
        }
    }
    if (middle < 0)
        return forkError;
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return outcome;
}
