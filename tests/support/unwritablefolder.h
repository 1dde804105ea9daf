#pragma once

#include <QFile>
#include <QString>

#include <optional>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes the write permission of a folder away from this test, whoever runs it: the folder
// loses its write bits, and a test running as root stops overriding them on this thread (root
// keeps the right in its permitted set and takes it back). Adding or renaming entries there
// then fails with EACCES, as for a user in a folder of root's. All is restored when the object
// goes. isSet() is false where that cannot be arranged.
class UnwritableFolder
{
public:
    explicit UnwritableFolder(const QString &folder)
        : m_path(QFile::encodeName(folder))
    {
        struct stat st {};
        if (::stat(m_path.constData(), &st) != 0 || ::chmod(m_path.constData(), st.st_mode & 0555) != 0)
            return;
        m_mode = st.st_mode & 07777;
        m_set = lowerOverride();
    }
    ~UnwritableFolder()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
        if (m_mode)
            ::chmod(m_path.constData(), *m_mode);
    }
    UnwritableFolder(const UnwritableFolder &) = delete;
    UnwritableFolder &operator=(const UnwritableFolder &) = delete;

    bool isSet() const { return m_set; }

private:
    bool lowerOverride()
    {
        m_header = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return false;
        constexpr __u32 overrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER);
        if ((m_saved[0].effective & overrides) == 0)
            return true;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~overrides;
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
        return m_lowered;
    }

    QByteArray m_path;
    std::optional<mode_t> m_mode;
    bool m_set = false;
    bool m_lowered = false;
    __user_cap_header_struct m_header {};
    __user_cap_data_struct m_saved[2] {};
};
