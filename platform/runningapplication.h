#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// One running process of an application.
class RunningApplication : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isTerminated() const = 0;
    // Sends the polite quit request; true when it could be delivered.
    virtual bool terminate() = 0;

Q_SIGNALS:
    // Emitted on the main thread when the process has ended.
    void terminatedChanged(bool terminated);
};

using RunningApplications = QList<std::shared_ptr<RunningApplication>>;
