#pragma once

#include <QString>

#include <sys/types.h>

// Holds whoever opens a file (for reading or writing, not merely for its path) at that very
// open, until released: a way to stop a program at the moment it reads the file and change
// things under it. Needs root (a fanotify permission mark). The holder itself must not open
// the file while it holds.
class OpenHold
{
public:
    explicit OpenHold(const QString &path);
    ~OpenHold();
    OpenHold(const OpenHold &) = delete;
    OpenHold &operator=(const OpenHold &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // Waits up to `timeoutMs` for an open of the file and holds it; the opener's process
    // number, or 0 when none came.
    pid_t waitForOpen(int timeoutMs);
    // Lets the held open (and every later one) go on.
    void release();

private:
    int m_fd = -1;
    int m_held = -1;
};
