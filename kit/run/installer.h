#pragma once

#include "kit/run/installeroperations.h"
#include "kit/failure/installfailure.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

// The install controller. One lives for the life of the process; the window shows its
// `progress` and `failure` and calls install() again from "Try Again".
class Installer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool failed READ hasFailure NOTIFY failureChanged)

public:
    explicit Installer(InstallerOperations operations = InstallerOperations::defaults(),
                       QObject *parent = nullptr);

    double progress() const { return m_progress; }
    const std::optional<InstallFailure> &failure() const { return m_failure; }
    bool hasFailure() const { return m_failure.has_value(); }
    bool isInstalling() const { return m_isInstalling; }

    // Runs the stages on the main thread. Never throws; a failed run publishes `failure`.
    // A call while a run is under way returns at once and changes nothing.
    QCoro::Task<> install();

Q_SIGNALS:
    void progressChanged(double progress);
    void failureChanged();
    // A run starts (true) or has ended, well or not (false).
    void installingChanged(bool installing);

private:
    QCoro::Task<> run();
    void setProgress(double progress);
    void setFailure(std::optional<InstallFailure> failure);

    double m_progress = 0;
    std::optional<InstallFailure> m_failure;
    bool m_isInstalling = false;
    InstallerOperations m_operations;
};
