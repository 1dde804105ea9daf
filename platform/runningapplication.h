#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// One running process of an application. Lives on the thread that made it (the main
// thread), and reports there.
class RunningApplication : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual qint64 processIdentifier() const = 0;

    // Whether the process has ended. A process that has exited but not been reaped yet has
    // ended too.
    virtual bool isTerminated() const = 0;

    // Sends the polite quit request, which the application may delay or refuse; true when it
    // could be delivered. Never forces the process to end.
    virtual bool terminate() = 0;

    // Calls `handler` at once with the current state, then with the state after every change,
    // until the returned connection is disconnected or `context` is destroyed. No call happens
    // after the disconnect returns.
    QMetaObject::Connection observeTerminated(const QObject *context, std::function<void(bool terminated)> handler);

Q_SIGNALS:
    // Emitted once the process has ended.
    void terminatedChanged(bool terminated);
};

using RunningApplications = QList<std::shared_ptr<RunningApplication>>;

// The running processes of the application with `bundleIdentifier` that this user may ask to
// quit, each watched from the moment it was found. Throws PlatformError when the processes
// cannot be listed at all.
RunningApplications runningApplications(const QString &bundleIdentifier);

// The process `pid` as a running application; one that is already gone counts as terminated.
// Throws PlatformError when the process cannot be watched for another reason.
std::shared_ptr<RunningApplication> runningApplicationForProcess(qint64 pid);
