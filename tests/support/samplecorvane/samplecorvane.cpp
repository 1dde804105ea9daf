// A stand-in for a running copy of the application, for tests and benchmarks. Put inside a
// bundle as its program. It records what happens to it, one line per event with the
// CLOCK_MONOTONIC time in nanoseconds, to the file named by --record or by the environment
// variable SAMPLE_CORVANE_RECORD:
//   started <ns> <pid> <session id> <working directory>
//   arg <ns> <argument>          (one line per argument)
//   term <ns>                    (SIGTERM arrived)
//   exit <ns>                    (about to exit normally)
//   expired <ns>                 (its lifetime ran out)
// On SIGTERM it exits after --quit-delay-ms (0 by default), or stays with --ignore-term.
// SIGUSR1 always ends it (the tests' clean-up). It ends by itself after --lifetime-ms
// (120000 by default), so a failed test never leaves it behind for long.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string recordPath;

long long now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

// One write per line: O_APPEND keeps lines whole when several copies share a record.
void record(const std::string &event, const std::string &detail = {})
{
    if (recordPath.empty())
        return;
    std::string line = event + ' ' + std::to_string(now());
    if (!detail.empty())
        line += ' ' + detail;
    line += '\n';
    const int fd = open(recordPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t written;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    close(fd);
}

void sleepFor(long milliseconds)
{
    timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

} // namespace

int main(int argc, char *argv[])
{
    long quitDelayMs = 0;
    long lifetimeMs = 120000;
    bool ignoreTerm = false;
    if (const char *path = getenv("SAMPLE_CORVANE_RECORD"))
        recordPath = path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--record" && i + 1 < argc)
            recordPath = argv[++i];
        else if (arg == "--quit-delay-ms" && i + 1 < argc)
            quitDelayMs = std::atol(argv[++i]);
        else if (arg == "--lifetime-ms" && i + 1 < argc)
            lifetimeMs = std::atol(argv[++i]);
        else if (arg == "--ignore-term")
            ignoreTerm = true;
    }

    // Taken synchronously below, so no handler runs at an awkward moment.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigprocmask(SIG_BLOCK, &signals, nullptr);

    char cwd[PATH_MAX] = "?";
    if (!getcwd(cwd, sizeof cwd))
        std::strcpy(cwd, "?");
    record("started", std::to_string(getpid()) + ' ' + std::to_string(getsid(0)) + ' ' + cwd);
    for (int i = 1; i < argc; ++i)
        record("arg", argv[i]);

    const long long deadline = now() + lifetimeMs * 1000000LL;
    for (;;) {
        const long long left = deadline - now();
        if (left <= 0) {
            record("expired");
            return 3;
        }
        timespec timeout{left / 1000000000LL, left % 1000000000LL};
        const int signal = sigtimedwait(&signals, nullptr, &timeout);
        if (signal == SIGUSR1)
            break;
        if (signal == SIGTERM) {
            record("term");
            if (ignoreTerm)
                continue;
            sleepFor(quitDelayMs);
            break;
        }
    }
    record("exit");
    return 0;
}
