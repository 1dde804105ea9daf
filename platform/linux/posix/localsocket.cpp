#include "platform/linux/posix/localsocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

namespace {

// A path that does not fit is refused, never cut short to some other name.
std::optional<sockaddr_un> addressOf(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

const sockaddr *asGeneric(const sockaddr_un &address)
{
    return reinterpret_cast<const sockaddr *>(&address);
}

} // namespace

int LocalListener::listen(const std::string &path)
{
    close();
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address)
        return ENAMETOOLONG;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.isValid())
        return errno;
    // Linux gives the socket file the mode of the socket less the umask, so the file is
    // never open to others, not even between bind and a chmod.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return errno;
    if (::bind(fd.get(), asGeneric(*address), sizeof *address) != 0)
        return errno;
    struct stat file;
    if (::stat(path.c_str(), &file) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        return error;
    }
    m_fd = std::move(fd);
    m_path = path;
    m_device = file.st_dev;
    m_inode = file.st_ino;
    return 0;
}

void LocalListener::close()
{
    if (!m_fd.isValid())
        return;
    // Another launch may have put its own socket at the path since; that one stays.
    struct stat file;
    if (::lstat(m_path.c_str(), &file) == 0 && file.st_dev == m_device && file.st_ino == m_inode)
        ::unlink(m_path.c_str());
    m_fd.reset();
    m_path.clear();
}

UniqueFd LocalListener::accept() const
{
    return UniqueFd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

int connectAndSend(const std::string &path, std::string_view message, int timeoutMs)
{
    const std::optional<sockaddr_un> address = addressOf(path);
    if (!address)
        return ENAMETOOLONG;
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.isValid())
        return errno;
    // A local connect is never left in progress: it is taken at once, refused, or waits for
    // room in a busy listener's queue, which the send time-out bounds (as it bounds writes).
    const timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
        return errno;
    int connected;
    do
        connected = ::connect(fd.get(), asGeneric(*address), sizeof *address);
    while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return errno;
    // A listener that has had enough closes early; that must not raise SIGPIPE here.
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        sent += std::size_t(n);
    }
    return 0;
}

int readUntilClosed(int fd, std::string &received, std::size_t limit)
{
    char chunk[1024];
    while (received.size() < limit) {
        const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - received.size()));
        if (n > 0)
            received.append(chunk, std::size_t(n));
        else if (n == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
    return EMSGSIZE;
}
