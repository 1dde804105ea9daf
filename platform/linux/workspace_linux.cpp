#include "platform/workspace.h"

#include "platform/bundle.h"
#include "platform/linux/executablebundle.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"
#include "platform/runningapplication.h"

#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <coroutine>
#include <csignal>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

[[noreturn]] void reportStartFailure(int errorPipe, int error)
{
    while (::write(errorPipe, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// Runs in the forked child of a threaded process: async-signal-safe calls only.
[[noreturn]] void startProgram(const char *program, char *const argv[], int errorPipe)
{
    // A second fork leaves the program to init (or the nearest subreaper) instead of to us.
    const pid_t grandchild = ::_Fork();
    if (grandchild < 0)
        reportStartFailure(errorPipe, errno);
    if (grandchild > 0)
        ::_exit(0);

    ::setsid();
    // What the installer blocked or ignored is not the program's business.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &byDefault, nullptr);

    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != STDIN_FILENO) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }
    if (::chdir("/") != 0)
        reportStartFailure(errorPipe, errno);
    ::execv(program, argv);
    reportStartFailure(errorPipe, errno);
}

// Awaits the first activation of a notifier, then disables it: the pipe stays readable.
// The coroutine resumes from the event loop, never inside the notifier's own signal, since
// it goes on to destroy the notifier. The slot takes none of the signal's arguments, so the
// signal's private tag is never passed on.
class FirstActivation
{
public:
    explicit FirstActivation(QSocketNotifier &notifier)
        : m_notifier(notifier)
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> awaiting)
    {
        QSocketNotifier *notifier = &m_notifier;
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, awaiting] {
            if (!notifier->isEnabled())
                return;
            notifier->setEnabled(false);
            QMetaObject::invokeMethod(notifier, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        });
    }

    void await_resume() const noexcept {}

private:
    QSocketNotifier &m_notifier;
};

// Starts `program` detached; completes with 0 once it runs, or with the errno of the failed
// start. The error pipe closes on a successful exec and carries errno otherwise.
QCoro::Task<int> startDetached(QByteArray program)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        co_return errno;
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    char *const argv[] = {program.data(), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        co_return errno;
    if (child == 0)
        startProgram(program.constData(), argv, writeEnd.get());
    writeEnd.reset();

    // The middle process ends as soon as it has forked.
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }

    QSocketNotifier ready(readEnd.get(), QSocketNotifier::Read);
    co_await FirstActivation(ready);

    int error = 0;
    ssize_t length;
    do {
        length = ::read(readEnd.get(), &error, sizeof error);
    } while (length < 0 && errno == EINTR);
    if (length < 0)
        co_return errno;
    co_return length == sizeof error ? error : 0;
}

// CFBundleExecutable names a file in Contents/MacOS; anything that would lead elsewhere is
// not a program name.
bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// Whether process `pid` runs the program of the very bundle at `canonicalBundle`.
// A process whose program file was removed runs a copy that no longer stands there.
bool runsBundle(qint64 pid, const QString &canonicalBundle)
{
    QByteArray text(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlink(QByteArray("/proc/" + QByteArray::number(pid) + "/exe").constData(), text.data(),
                                      size_t(text.size()));
    if (length <= 0 || length >= text.size())
        return false;
    text.truncate(length);
    const QString link = QFile::decodeName(text);
    if (link.endsWith(QLatin1String(" (deleted)")))
        return false;
    const std::optional<QString> bundle = bundleOfExecutableLink(link);
    return bundle && QFileInfo(*bundle).canonicalFilePath() == canonicalBundle;
}

bool isRunning(const QString &bundlePath, const QString &identifier)
{
    const QString canonical = QFileInfo(bundlePath).canonicalFilePath();
    if (canonical.isEmpty())
        return false;
    try {
        const RunningApplications copies = runningApplications(identifier);
        return std::any_of(copies.cbegin(), copies.cend(), [&](const std::shared_ptr<RunningApplication> &copy) {
            return !copy->isTerminated() && runsBundle(copy->processIdentifier(), canonical);
        });
    } catch (const PlatformError &) {
        return false; // processes that cannot be listed are not known to run
    }
}

} // namespace

namespace Workspace {

QCoro::Task<> openApplication(QString bundlePath)
{
    const QString what = QStringLiteral("Could not open the application at %1").arg(bundlePath);
    struct stat status {};
    if (::stat(QFile::encodeName(bundlePath).constData(), &status) != 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);

    const std::optional<QVariantMap> info = Bundle::infoDictionary(bundlePath);
    const QString executable = info ? info->value(QStringLiteral("CFBundleExecutable")).toString() : QString();
    if (!isPlainFileName(executable))
        throw PlatformError(QString(PlatformError::cocoaDomain), ExecutableErrorCode::notLoadable,
                            what + QLatin1String(": its Contents/Info.plist names no program (CFBundleExecutable)"));

    // The running copy is the application the user asked for; a second one might corrupt its
    // data. Raising its window is left to the desktop, which offers no portable way to.
    if (isRunning(bundlePath, info->value(QStringLiteral("CFBundleIdentifier")).toString()))
        co_return;

    const QString program = bundlePath + QLatin1String("/Contents/MacOS/") + executable;
    if (const int error = co_await startDetached(QFile::encodeName(program)))
        throw PlatformError::fromErrno(error, QStringLiteral("Could not start %1").arg(program),
                                       PlatformError::Access::Read);
}

} // namespace Workspace
