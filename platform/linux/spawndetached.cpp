#include "platform/linux/spawndetached.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

[[noreturn]] void reportStartFailure(int report, int error)
{
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// What this process blocked or ignored is not the program's business.
void resetSignals()
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &byDefault, nullptr);
    }
}

// Runs in the forked child of a threaded process: async-signal-safe calls only.
[[noreturn]] void startProgram(const ArgumentVector &argv, const char *directory, bool inputFromNull, int report)
{
    const pid_t grandchild = ::_Fork();
    if (grandchild < 0)
        reportStartFailure(report, errno);
    if (grandchild > 0)
        ::_exit(0);

    // The program leads its session, so a terminal's hang-up never reaches it.
    ::setsid();
    resetSignals();
    if (inputFromNull) {
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0 && devNull != STDIN_FILENO) {
            ::dup2(devNull, STDIN_FILENO);
            ::close(devNull);
        }
    }
    if (::chdir(directory) != 0)
        reportStartFailure(report, errno);
    ::execve(argv.program(), argv.argv(), environ);
    reportStartFailure(report, errno);
}

} // namespace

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

UniqueFd spawnDetached(const DetachedStart &start)
{
    const ArgumentVector argv(start.program, start.arguments);
    const QByteArray directory = QFile::encodeName(start.currentDirectory);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return UniqueFd();
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    const pid_t middle = ::fork();
    if (middle < 0) {
        const int error = errno;
        readEnd.reset();
        writeEnd.reset();
        errno = error;
        return UniqueFd();
    }
    if (middle == 0)
        startProgram(argv, directory.constData(), start.inputFromNull, writeEnd.get());
    // The write end closes on exec: only the program may still hold it.
    writeEnd.reset();
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    return readEnd;
}

int startError(int report)
{
    int error = 0;
    ssize_t length;
    do {
        length = ::read(report, &error, sizeof error);
    } while (length < 0 && errno == EINTR);
    if (length < 0)
        return errno;
    return length == sizeof error ? error : 0;
}
