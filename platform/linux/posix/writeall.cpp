/*
 * Drives write(2) in a loop, each call resuming at the first unwritten byte.
 */
#include "platform/linux/posix/writeall.h"

#include <cerrno>
#include <unistd.h>

std::size_t writeAll(int fd, const void *bytes, std::size_t size)
{
    const char *next = static_cast<const char *>(bytes);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, next + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        // No call follows the failed write, so its errno reaches the caller.
        if (n < 0)
            break;
        written += std::size_t(n);
    }
    return written;
}
