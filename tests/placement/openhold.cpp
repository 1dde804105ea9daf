/*
 * Stops a process at its open of one file by means of a fanotify permission mark. The constructor
 * sets up group and mark, waitForOpen takes one event and keeps its descriptor, and release
 * answers that event before closing the group. If setup fails, m_fd stays -1 and waitForOpen
 * returns 0.
 */
#include "tests/placement/openhold.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

OpenHold::OpenHold(const QString &path)
    : m_fd(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE))
{
    if (m_fd >= 0 && ::fanotify_mark(m_fd, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, QFile::encodeName(path).constData()) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

OpenHold::~OpenHold()
{
    release();
}

pid_t OpenHold::waitForOpen(int timeoutMs)
{
    pollfd wait{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&wait, 1, timeoutMs) != 1)
        return 0;
    fanotify_event_metadata event {};
    if (::read(m_fd, &event, sizeof event) != ssize_t(sizeof event) || event.vers != FANOTIFY_METADATA_VERSION)
        return 0;
    // The kernel keeps the opener blocked until release answers for this descriptor.
    m_held = event.fd;
    return event.pid;
}

void OpenHold::release()
{
    if (m_held >= 0) {
        const fanotify_response allow{m_held, FAN_ALLOW};
        (void)!::write(m_fd, &allow, sizeof allow);
        ::close(m_held);
        m_held = -1;
    }
    // Closing the group lets every other open through and removes the mark.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
