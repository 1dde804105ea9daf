#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

// A file system mounted for one test on a fresh temporary folder, detached again when the
// object goes. Mounting needs root: when it fails, isMounted() is false and error() says why,
// for GTEST_SKIP.
class ScratchMount
{
public:
    // A tmpfs of `sizeBytes`.
    static constexpr struct Tmpfs {
    } tmpfs{};
    ScratchMount(Tmpfs, qint64 sizeBytes)
    {
        const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
        mountOrExplain(::mount("tmpfs", target(), "tmpfs", 0, options.constData()));
    }

    // `source` seen again, read-only, at path().
    static constexpr struct ReadOnlyBind {
    } readOnlyBind{};
    ScratchMount(ReadOnlyBind, const QString &source)
    {
        const QByteArray from = QFile::encodeName(source);
        if (!mountOrExplain(::mount(from.constData(), target(), nullptr, MS_BIND, nullptr)))
            return;
        if (::mount(nullptr, target(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            m_error = QStringLiteral("cannot make the bind mount read-only: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            detach();
        }
    }

    ~ScratchMount() { detach(); }
    ScratchMount(const ScratchMount &) = delete;
    ScratchMount &operator=(const ScratchMount &) = delete;

    bool isMounted() const { return m_mounted; }
    const QString &error() const { return m_error; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    const char *target()
    {
        m_target = QFile::encodeName(m_dir.path());
        return m_target.constData();
    }

    bool mountOrExplain(int result)
    {
        m_mounted = result == 0;
        if (!m_mounted)
            m_error = QStringLiteral("cannot mount (needs root): %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return m_mounted;
    }

    void detach()
    {
        if (m_mounted)
            ::umount2(m_target.constData(), MNT_DETACH);
        m_mounted = false;
    }

    QTemporaryDir m_dir;
    QByteArray m_target;
    bool m_mounted = false;
    QString m_error;
};
