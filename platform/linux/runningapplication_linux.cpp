#include "platform/runningapplication.h"

#include "platform/bundle.h"
#include "platform/linux/uniquefd.h"
#include "platform/linux/executablebundle.h"
#include "platform/platformerror.h"

#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <memory>
#include <utility>

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int pidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// A pidfd reads as ready once its process has exited, reaped or not.
bool hasExited(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// A process watched through its pidfd, which names this process and no later one that
// happens to get the same pid.
class ProcessApplication final : public RunningApplication
{
public:
    // Takes `pidfd`; -1 for a process that had gone before it could be watched.
    ProcessApplication(qint64 pid, int pidfd)
        : m_pid(pid)
        , m_pidfd(pidfd)
    {
        if (!m_pidfd.isValid())
            return;
        m_notifier = new QSocketNotifier(m_pidfd.get(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            // The descriptor stays ready from now on; one report is all there is.
            m_notifier->setEnabled(false);
            Q_EMIT terminatedChanged(true);
        });
    }

    // The notifier goes before the descriptor it watches.
    ~ProcessApplication() override { delete m_notifier; }

    qint64 processIdentifier() const override { return m_pid; }

    bool isTerminated() const override { return !m_pidfd.isValid() || hasExited(m_pidfd.get()); }

    bool terminate() override { return m_pidfd.isValid() && pidfdSendSignal(m_pidfd.get(), SIGTERM) == 0; }

private:
    qint64 m_pid;
    UniqueFd m_pidfd;
    QSocketNotifier *m_notifier = nullptr;
};

std::optional<QString> readLink(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray buffer(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(encoded.constData(), buffer.data(), buffer.size());
    if (length < 0 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    return QFile::decodeName(buffer);
}

std::optional<QString> bundleOfProcess(qint64 pid)
{
    const std::optional<QString> link = readLink(QStringLiteral("/proc/%1/exe").arg(pid));
    return link ? bundleOfExecutableLink(*link) : std::nullopt;
}

bool isNumber(const QString &name)
{
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

std::shared_ptr<RunningApplication> runningApplicationForProcess(qint64 pid)
{
    const int pidfd = pidfdOpen(pid_t(pid));
    if (pidfd < 0) {
        if (errno == ESRCH)
            return std::make_shared<ProcessApplication>(pid, -1);
        throw PlatformError::posix(errno, QStringLiteral("Could not watch process %1").arg(pid));
    }
    return std::make_shared<ProcessApplication>(pid, pidfd);
}

RunningApplications runningApplications(const QString &bundleIdentifier)
{
    RunningApplications found;
    if (bundleIdentifier.isEmpty())
        return found;

    const std::unique_ptr<DIR, int (*)(DIR *)> proc(::opendir("/proc"), &::closedir);
    if (!proc)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not list the running processes in /proc"),
                                       PlatformError::Access::Read);
    while (const dirent *entry = ::readdir(proc.get())) {
        const QString name = QString::fromLatin1(entry->d_name);
        if (!isNumber(name))
            continue;
        const qint64 pid = name.toLongLong();
        // Opened first: whatever is read about the pid below is checked against it.
        UniqueFd pidfd(pidfdOpen(pid_t(pid)));
        if (pidfd.get() < 0)
            continue;
        // Signal 0 sends nothing and only checks that this user may ask the process to quit.
        if (pidfdSendSignal(pidfd.get(), 0) != 0)
            continue;
        const std::optional<QString> bundle = bundleOfProcess(pid);
        if (!bundle)
            continue;
        if (Bundle::identifier(*bundle) != bundleIdentifier)
            continue;
        // Until the process has exited its pid is its own, so what was read belongs to it.
        if (hasExited(pidfd.get()))
            continue;
        found.append(std::make_shared<ProcessApplication>(pid, pidfd.release()));
    }
    return found;
}
