/*
 * Builds bundles around the sample program and runs copies of it as child processes. Each child
 * appends event lines to its own record file, and the parent learns of its progress by polling
 * that file through readRecord() and timeOf(). A Copy has its child's exit collected in one place,
 * waitForExit(), which keeps the result in m_status. The other members test m_status first,
 * because a collected pid no longer names the child.
 */
#include "tests/support/samplecorvane/samplebundle.h"

#include "platform/plist/propertylist.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace SampleCorvane {

namespace {

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// The condition is tested before the clock, so a limit of zero still gives it one try.
template<typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

QString programPath()
{
    return QStringLiteral(SAMPLE_CORVANE_PROGRAM);
}

void writeInfo(const QString &bundlePath, const QVariantMap &info)
{
    const QString contents = bundlePath + QLatin1String("/Contents");
    if (!QDir().mkpath(contents))
        fail(QStringLiteral("Could not make ") + contents);
    QFile file(contents + QLatin1String("/Info.plist"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(xmlPropertyList(info)) < 0)
        fail(QStringLiteral("Could not write ") + file.fileName());
}

QString makeBundle(const QString &bundlePath, const QString &identifier, const QString &version,
                   const QString &executable)
{
    writeInfo(bundlePath, {
                              {QStringLiteral("CFBundleIdentifier"), identifier},
                              {QStringLiteral("CFBundleVersion"), version},
                              {QStringLiteral("CFBundleExecutable"), executable},
                          });
    const QString macOS = bundlePath + QLatin1String("/Contents/MacOS");
    const QString program = macOS + QLatin1Char('/') + executable;
    // QFile::copy refuses to replace an existing file, so laying out the same executable twice at
    // one bundle path throws.
    if (!QDir().mkpath(macOS) || !QFile::copy(programPath(), program)
        || !QFile::setPermissions(program, QFile::permissions(programPath())))
        fail(QStringLiteral("Could not copy the sample program to ") + program);
    return program;
}

QStringList readRecord(const QString &recordPath)
{
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Splitting gives at least one piece even for an empty file, so there is always a last one to
    // remove. "a 1\nb" gives "a 1" and "b", and "b" is dropped.
    QList<QByteArray> pieces = file.readAll().split('\n');
    // Only whole lines: a copy may be writing the next one.
    pieces.removeLast();
    QStringList lines;
    for (const QByteArray &line : pieces)
        lines << QString::fromUtf8(line);
    return lines;
}

std::optional<qint64> timeOf(const QStringList &record, QLatin1StringView event)
{
    for (const QString &line : record) {
        const QStringList fields = line.split(QLatin1Char(' '));
        // The size check keeps fields[1] in range. For "term 500 " and the event "term" the result
        // is 500.
        if (fields.size() >= 2 && fields[0] == event)
            return fields[1].toLongLong();
    }
    return std::nullopt;
}

Copy::Copy(const QString &program, Behaviour behaviour)
{
    if (!m_dir.isValid())
        fail(QStringLiteral("Could not make a temporary folder"));
    m_recordPath = m_dir.filePath(QStringLiteral("record"));

    QList<QByteArray> args{QFile::encodeName(program), "--record", QFile::encodeName(m_recordPath),
                           "--quit-delay-ms", QByteArray::number(qint64(behaviour.quitDelay.count()))};
    if (behaviour.ignoreTerm)
        args << "--ignore-term";
    // argv points into the buffers of args, so args must be complete before this loop and stay
    // untouched until the spawn.
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the message is made from that and not from
    // errno.
    if (const int error = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ))
        fail(QStringLiteral("Could not start %1: %2").arg(program, QString::fromLocal8Bit(std::strerror(error))));
    m_pid = pid;
    // Watching for an exit as well ends the wait early when the program dies before recording
    // anything. The second test rejects one that recorded its start but has already gone.
    if (!pollUntil([this] { return timeOf(QLatin1StringView("started")) || hasExited(); }, std::chrono::seconds(10))
        || hasExited())
        fail(QStringLiteral("%1 did not start").arg(program));
}

Copy::~Copy()
{
    if (m_status || m_pid < 0)
        return;
    ::kill(pid_t(m_pid), SIGUSR1);
    if (!waitForExit(std::chrono::seconds(5))) {
        // Only the test's own clean-up ever gets here.
        ::kill(pid_t(m_pid), SIGKILL);
        waitForExit(std::chrono::seconds(5));
    }
}

bool Copy::hasExited() const
{
    if (m_status)
        return true;
    siginfo_t info{};
    // WNOWAIT leaves the zombie for waitForExit() to collect. With WNOHANG the call also returns 0
    // while the child runs, so the zeroed si_pid tells the two cases apart.
    return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

std::optional<int> Copy::waitForExit(std::chrono::milliseconds limit)
{
    if (!m_status) {
        pollUntil(
            [this] {
                int status = 0;
                // waitpid gives 0 while the child runs. The stored value is the raw wait status,
                // to be read with WIFEXITED and WEXITSTATUS.
                if (::waitpid(pid_t(m_pid), &status, WNOHANG) == pid_t(m_pid))
                    m_status = status;
                return m_status.has_value();
            },
            limit);
    }
    return m_status;
}

} // namespace SampleCorvane
