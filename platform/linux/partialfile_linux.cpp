/*
 * Collects data in a private file inside a folder and moves it to its destination once complete.
 * An object starts empty or takes over a kept file, whose bytes replay() can feed to the observer
 * before further writes continue the stream. It ends through commit() or keep(), which close the
 * file and move it away; otherwise the destructor deletes it. m_size follows the number of bytes
 * in the file throughout.
 */
#include "platform/partialfile.h"

#include "platform/filemanager.h"
#include "platform/linux/posix/writeall.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr qsizetype replayChunk = 1024 * 1024;

// A new private, empty file in `folder`; its name goes to `path`.
UniqueFd createIn(const QString &folder, QString &path)
{
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/.partial-XXXXXX"));
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create a file in %1").arg(folder));
    // mkostemp has filled in the X's in the buffer, so the name is read back only now.
    path = QFile::decodeName(name);
    return fd;
}

} // namespace

struct PartialFile::Descriptor {
    UniqueFd fd;
};

PartialFile::PartialFile(const QString &folder)
    : m_file(std::make_unique<Descriptor>())
{
    m_file->fd = createIn(folder, m_path);
}

// Resumes from `kept`, which no longer exists under its old name afterwards. A constructor that
// throws gets no destructor call, so each failure after createIn unlinks the private file itself.
PartialFile::PartialFile(const QString &folder, const QString &kept, QByteArray validator)
    : m_file(std::make_unique<Descriptor>())
    , m_validator(std::move(validator))
{
    // The private name is taken first, then the kept file renamed over it: a name nobody
    // else can have been given.
    createIn(folder, m_path);
    const QByteArray target = QFile::encodeName(m_path);
    if (::rename(QFile::encodeName(kept).constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(target.constData());
        throw PlatformError::fromErrno(error, QStringLiteral("Could not move %1 to %2").arg(kept, m_path));
    }
    // O_APPEND puts new data after what the kept file already holds, and replay() needs the read
    // access.
    m_file->fd.reset(::open(target.constData(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!m_file->fd.isValid() || ::fstat(m_file->fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        // A file that opened but is not a regular one leaves no useful errno, hence EINVAL.
        const int error = m_file->fd.isValid() ? EINVAL : errno;
        m_file->fd.reset();
        ::unlink(target.constData());
        throw PlatformError::fromErrno(error, QStringLiteral("Could not open %1").arg(m_path));
    }
    m_size = st.st_size;
}

PartialFile::~PartialFile()
{
    m_file->fd.reset();
    // Still false when commit() or keep() threw, so a file that could not be moved is deleted
    // here.
    if (!m_committed)
        ::unlink(QFile::encodeName(m_path).constData());
}

void PartialFile::write(QByteArrayView data)
{
    const std::size_t written = writeAll(m_file->fd.get(), data.data(), std::size_t(data.size()));
    const int error = errno;
    // Bytes that got in before a failure still count, to keep m_size in step with the file; the
    // observer sees a block only when all of it was written.
    m_size += qint64(written);
    if (written != std::size_t(data.size()))
        throw PlatformError::fromErrno(error, QStringLiteral("Could not write %1").arg(m_path));
    if (m_observer)
        m_observer(data);
}

// Feeds the observer the first m_size bytes in pieces: 2.5 MiB arrives as 1, 1 and 0.5 MiB when
// reads come back full. pread leaves the file offset alone, so later writes are not displaced.
void PartialFile::replay()
{
    if (!m_observer)
        return;
    QByteArray chunk(replayChunk, Qt::Uninitialized);
    for (qint64 offset = 0; offset < m_size;) {
        const ssize_t read = ::pread(m_file->fd.get(), chunk.data(), std::size_t(qMin<qint64>(chunk.size(), m_size - offset)), offset);
        if (read < 0 && errno == EINTR)
            continue;
        // End of file before m_size means the file is shorter than recorded, which is reported as
        // EIO.
        if (read <= 0) {
            throw PlatformError::fromErrno(read < 0 ? errno : EIO, QStringLiteral("Could not read %1").arg(m_path),
                                           PlatformError::Access::Read);
        }
        m_observer(QByteArrayView(chunk.constData(), read));
        offset += read;
    }
}

void PartialFile::restart()
{
    // With O_APPEND the next write lands at the new end, the start.
    if (::ftruncate(m_file->fd.get(), 0) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not write %1").arg(m_path));
    ::lseek(m_file->fd.get(), 0, SEEK_SET);
    m_size = 0;
    m_validator.clear();
}

void PartialFile::close()
{
    // Some file systems report a full disk only when the file is closed.
    if (m_file->fd.close() != 0 && errno != EINTR)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not write %1").arg(m_path));
}

// Closing first lets a late write error surface before anything appears at `destination`. moveItem
// refuses an existing target and copies when the target is on another file system.
void PartialFile::commit(const QString &destination)
{
    close();
    FileManager::moveItem(m_path, destination);
    m_committed = true;
}

// Unlike commit(), this is a plain rename: a destination on another file system fails with EXDEV,
// and an existing one with EEXIST.
void PartialFile::keep(const QString &destination)
{
    close();
    if (::renameat2(AT_FDCWD, QFile::encodeName(m_path).constData(), AT_FDCWD,
                    QFile::encodeName(destination).constData(), RENAME_NOREPLACE) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not move %1 to %2").arg(m_path, destination));
    m_committed = true;
}
