#pragma once

#include "platform/runningapplication.h"

#include <QMetaMethod>

#include <functional>
#include <memory>

// A copy whose state the test sets.
class FakeCopy : public RunningApplication
{
public:
    bool terminated = false;
    bool delivers = true;
    int terminateCalls = 0;
    int observations = 0; // connections ever made to terminatedChanged

    qint64 processIdentifier() const override { return 0; }
    bool isTerminated() const override { return terminated; }
    bool terminate() override
    {
        ++terminateCalls;
        return delivers;
    }

    // Ends the copy and reports it.
    void end()
    {
        terminated = true;
        Q_EMIT terminatedChanged(true);
    }

    int observers() const { return receivers(SIGNAL(terminatedChanged(bool))); }

protected:
    void connectNotify(const QMetaMethod &) override { ++observations; }
};

// A real running copy seen through a spy that counts the quit requests, and can change what a
// request does.
class SpiedCopy : public RunningApplication
{
public:
    explicit SpiedCopy(std::shared_ptr<RunningApplication> real)
        : m_real(std::move(real))
    {
        connect(m_real.get(), &RunningApplication::terminatedChanged, this, &RunningApplication::terminatedChanged);
    }

    int terminateCalls = 0;
    // What a quit request does; by default it is sent for real.
    std::function<bool(RunningApplication &real)> onTerminate = [](RunningApplication &real) { return real.terminate(); };

    qint64 processIdentifier() const override { return m_real->processIdentifier(); }
    bool isTerminated() const override { return m_real->isTerminated(); }
    bool terminate() override
    {
        ++terminateCalls;
        return onTerminate(*m_real);
    }

private:
    std::shared_ptr<RunningApplication> m_real;
};
