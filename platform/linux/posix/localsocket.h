#pragma once

#include "platform/linux/uniquefd.h"

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

// Stream sockets named by a path, between processes of one user. Results are errno values,
// 0 meaning success.

// A socket listening at a path that only its owner may connect to. Closing it (or its end)
// removes the path, as long as the path still names this socket.
class LocalListener
{
public:
    LocalListener() = default;
    ~LocalListener() { close(); }
    LocalListener(const LocalListener &) = delete;
    LocalListener &operator=(const LocalListener &) = delete;

    // Listens at `path`, without blocking and closed on exec. ENAMETOOLONG when the path does
    // not fit a socket address, EADDRINUSE when something is already there.
    int listen(const std::string &path);
    void close();

    int fd() const { return m_fd.get(); }
    // The next waiting connection, without blocking and closed on exec; invalid with errno
    // set (EAGAIN when none is waiting).
    UniqueFd accept() const;

private:
    UniqueFd m_fd;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

// Connects to the listener at `path` and writes `message`, each bounded by `timeoutMs`.
// 0 once the listener has the connection, even if not all of `message` could be written;
// ECONNREFUSED when nobody listens there (a crashed run's leftover), ENOENT when nothing is
// there, EAGAIN when the listener stayed too busy to take it.
int connectAndSend(const std::string &path, std::string_view message, int timeoutMs);

// Appends to `received` what has come on the non-blocking `fd`, never beyond `limit` bytes.
// 0 when the peer has closed, EAGAIN when more may come, EMSGSIZE when `limit` was reached
// first, or the errno of a failed read.
int readUntilClosed(int fd, std::string &received, std::size_t limit);
