#include "platform/partialfile.h"

#include "platform/filemanager.h"
#include "platform/platformerror.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

PartialFile::PartialFile(const QString &folder)
{
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.partial-XXXXXX"));
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create a file in %1").arg(folder));
    m_path = QFile::decodeName(name);
}

PartialFile::~PartialFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
}

void PartialFile::write(QByteArrayView data)
{
    const char *bytes = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, bytes, std::size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not write %1").arg(m_path));
        }
        bytes += written;
        left -= written;
    }
    if (m_observer)
        m_observer(data);
}

void PartialFile::commit(const QString &destination)
{
    // Some file systems report a full disk only when the file is closed.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not write %1").arg(m_path));
    FileManager::moveItem(m_path, destination);
    m_committed = true;
}
