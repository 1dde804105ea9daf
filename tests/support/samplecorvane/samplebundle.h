#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

#include <chrono>
#include <optional>

// The sample application for tests: bundles around the sample program (samplecorvane.cpp)
// and copies of it running as children of the test.
namespace SampleCorvane {

// The sample program as built.
QString programPath();

// Lays out a bundle at `bundlePath`: Contents/Info.plist with CFBundleIdentifier,
// CFBundleVersion and CFBundleExecutable, and Contents/MacOS/<executable>, a copy of the
// sample program. Returns the program's path inside the bundle. Throws std::runtime_error.
QString makeBundle(const QString &bundlePath, const QString &identifier, const QString &version = QStringLiteral("1.0"),
                   const QString &executable = QStringLiteral("Corvane"));

// Writes `info` as the bundle's Contents/Info.plist (for bundles that lack something).
void writeInfo(const QString &bundlePath, const QVariantMap &info);

// The events of a record file (see samplecorvane.cpp), one line each.
QStringList readRecord(const QString &recordPath);
// The time (CLOCK_MONOTONIC ns, the clock of std::chrono::steady_clock) of the first `event`.
std::optional<qint64> timeOf(const QStringList &record, QLatin1StringView event);

struct Behaviour {
    std::chrono::milliseconds quitDelay{0};
    bool ignoreTerm = false;
};

// One copy of a program running as a child of the test, recording into its own file. It is
// started when made and runs when the constructor returns; it is stopped with SIGUSR1 and
// reaped when destroyed.
class Copy
{
public:
    explicit Copy(const QString &program, Behaviour behaviour = {});
    ~Copy();
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;

    qint64 pid() const { return m_pid; }
    QStringList record() const { return readRecord(m_recordPath); }
    std::optional<qint64> timeOf(QLatin1StringView event) const { return SampleCorvane::timeOf(record(), event); }

    // Reaps the copy once it has exited and gives its wait status; nothing when it still runs
    // after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Whether it has exited (it stays a zombie until reaped).
    bool hasExited() const;

private:
    QTemporaryDir m_dir;
    QString m_recordPath;
    qint64 m_pid = -1;
    std::optional<int> m_status;
};

} // namespace SampleCorvane
