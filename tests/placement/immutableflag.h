#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Marks a file or folder immutable for one test: not even root may then rename, remove or
// add entries in it, which makes a rename fail with EPERM without changing users. Cleared
// when the object goes. isSet() is false where the file system or the rights do not allow it.
class ImmutableFlag
{
public:
    explicit ImmutableFlag(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_set = change(true);
    }
    ~ImmutableFlag()
    {
        if (m_set)
            change(false);
    }
    ImmutableFlag(const ImmutableFlag &) = delete;
    ImmutableFlag &operator=(const ImmutableFlag &) = delete;

    bool isSet() const { return m_set; }
    // The item was moved: clear the flag at its new place.
    void follow(const QString &newPath) { m_path = QFile::encodeName(newPath); }

private:
    bool change(bool on)
    {
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    QByteArray m_path;
    bool m_set = false;
};
