#include "platform/filemanager.h"

#include "platform/applications.h"
#include "platform/linux/filefacts.h"
#include "platform/linux/foldertree.h"
#include "platform/linux/treecopy_linux.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"
#include "platform/workdirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString folderOf(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).path();
}

QString nameOf(const QString &path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

bool swapItems(const QString &a, const QString &b)
{
    return ::renameat2(AT_FDCWD, native(a).constData(), AT_FDCWD, native(b).constData(), RENAME_EXCHANGE) == 0;
}

// A private folder beside an item being put in place from another file system: the copy is
// made in there and renamed into place only once complete, so no half-copied item ever
// stands at the target. Named like a work directory (hidden, with the process id), and
// removed with whatever is left in it.
class StagingDirectory
{
public:
    StagingDirectory(const QString &folder, const QString &what)
    {
        QByteArray name = native(WorkDirectories::nameTemplate(folder, QCoreApplication::applicationPid()));
        if (!::mkdtemp(name.data()))
            throw PlatformError::fromErrno(errno, what);
        m_path = QFile::decodeName(name);
        WorkDirectories::holdWhileRunning(m_path);
    }
    ~StagingDirectory()
    {
        if (m_path.isEmpty())
            return;
        removeTree(native(m_path).toStdString());
    }
    StagingDirectory(const StagingDirectory &) = delete;
    StagingDirectory &operator=(const StagingDirectory &) = delete;

    const QString &path() const { return m_path; }
    // What is in there must stay: a later run's clean-up puts it back where it stood, or in
    // the Trash, and never deletes it.
    void keep()
    {
        const QByteArray marker = native(m_path + QLatin1Char('/') + QLatin1String(WorkDirectories::keptAsideFileName));
        [[maybe_unused]] const UniqueFd made(::open(marker.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        m_path.clear();
    }

private:
    QString m_path;
};

void removeQuietly(const QString &path)
{
    removeTree(native(path).toStdString());
}

bool isWritableDirectoryOn(const QString &dir, dev_t device)
{
    struct stat st {};
    return ::stat(native(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device
        && ::access(native(dir).constData(), W_OK | X_OK) == 0;
}

// Keeps the old item at `item` aside in a staging folder beside `destination`, marked so
// that a later clean-up rescues it rather than deleting it; returns where it now is. An item
// that cannot be moved there stays where it is.
QString keepAside(const QString &item, const QString &destination, std::optional<StagingDirectory> &staging)
{
    if (!staging) {
        try {
            staging.emplace(folderOf(destination), QStringLiteral("Could not keep %1 aside").arg(item));
        } catch (const PlatformError &) {
            return item;
        }
        const QString aside = staging->path() + QLatin1Char('/') + nameOf(destination);
        if (::renameat2(AT_FDCWD, native(item).constData(), AT_FDCWD, native(aside).constData(), RENAME_NOREPLACE) != 0) {
            staging.reset();
            return item;
        }
        staging->keep();
        return aside;
    }
    staging->keep();
    return item;
}

} // namespace

namespace FileManager {

QString itemReplacementDirectory(const QString &folder)
{
    const QString cleanFolder = QDir::cleanPath(folder);
    const dev_t device = deviceOf(cleanFolder).value_or(0);
    const QStringList candidates = WorkDirectories::locations(cleanFolder);
    // The temporary folder serves when nothing is on the folder's file system.
    QString base = candidates.last();
    for (const QString &candidate : candidates) {
        if (isWritableDirectoryOn(candidate, device)) {
            base = candidate;
            break;
        }
    }
    QByteArray name = native(WorkDirectories::nameTemplate(base, QCoreApplication::applicationPid()));
    if (!::mkdtemp(name.data())) {
        throw PlatformError::fromErrno(
            errno, QStringLiteral("Could not create a work directory for %1 in %2").arg(cleanFolder, base));
    }
    const QString path = QFile::decodeName(name);
    try {
        WorkDirectories::holdWhileRunning(path);
    } catch (...) {
        removeQuietly(path);
        throw;
    }
    return path;
}

void createDirectory(const QString &path)
{
    if (::mkdir(native(path).constData(), 0755) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create the folder %1").arg(path));
}

void moveItem(const QString &source, const QString &target)
{
    const QByteArray from = native(source);
    const QByteArray to = native(target);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    const int renameError = errno;
    QString what = QStringLiteral("Could not move %1 to %2").arg(source, target);
    // "No such file or directory" alone reads as if the item were missing.
    if (renameError == ENOENT && !QFileInfo::exists(folderOf(target)))
        what += QStringLiteral(" because the folder %1 does not exist").arg(folderOf(target));
    if (renameError != EXDEV)
        throw PlatformError::fromErrno(renameError, what);

    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        throw PlatformError::fromErrno(EEXIST, what);
    {
        StagingDirectory staging(folderOf(target), what);
        const QString staged = staging.path() + QLatin1Char('/') + nameOf(target);
        TreeCopy::copyTree(source, staged, what, TreeCopy::rightsFor(target, Applications::searchRoots()));
        if (::renameat2(AT_FDCWD, native(staged).constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0)
            throw PlatformError::fromErrno(errno, what);
    }
    if (!removeTree(from.toStdString()))
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not remove %1 after copying it").arg(source));
}

bool mayWriteIn(const QString &folder)
{
    struct stat st {};
    // As the process acts (its effective ids), which is what any later change is checked as.
    return ::stat(native(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode)
        && ::faccessat(AT_FDCWD, native(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

void removeItem(const QString &path)
{
    const std::string p = native(path).toStdString();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not remove %1").arg(path));
    if (!removeTree(p))
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not remove %1").arg(path));
}

ItemType itemType(const QString &path)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) {
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read the attributes of %1").arg(path),
                                       PlatformError::Access::Read);
    }
    if (S_ISLNK(st.st_mode))
        return ItemType::symbolicLink;
    if (S_ISDIR(st.st_mode))
        return ItemType::directory;
    if (S_ISREG(st.st_mode))
        return ItemType::regular;
    return ItemType::other;
}

qint64 fileSize(const QString &path)
{
    struct stat st {};
    if (::stat(native(path).constData(), &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not examine %1").arg(path),
                                       PlatformError::Access::Read);
    return st.st_size;
}

void replaceItem(const QString &destination, const QString &newItem, const QString &backupName)
{
    const QString what = QStringLiteral("Could not replace %1 with %2").arg(destination, newItem);
    const QString backup = folderOf(destination) + QLatin1Char('/') + backupName;

    std::optional<StagingDirectory> staging;
    QString incoming = newItem;
    if (!swapItems(incoming, destination)) {
        if (errno != EXDEV)
            throw PlatformError::fromErrno(errno, what);
        staging.emplace(folderOf(destination), what);
        incoming = staging->path() + QLatin1Char('/') + nameOf(destination);
        TreeCopy::copyTree(newItem, incoming, what, TreeCopy::rightsFor(destination, Applications::searchRoots()));
        if (!swapItems(incoming, destination))
            throw PlatformError::fromErrno(errno, what);
    }
    // `incoming` now names the old item.
    if (::renameat2(AT_FDCWD, native(incoming).constData(), AT_FDCWD, native(backup).constData(),
                    RENAME_NOREPLACE) != 0) {
        const int error = errno;
        // Undo the swap; should even that fail, the old item is kept aside, never deleted.
        if (!swapItems(incoming, destination)) {
            const QString kept = keepAside(incoming, destination, staging);
            throw PlatformError::fromErrno(
                error, what + QStringLiteral("; the previous item was kept at %1, for the next run to put back or move to the Trash").arg(kept));
        }
        throw PlatformError::fromErrno(error, what);
    }
    if (staging)
        removeQuietly(newItem); // the copy took its place, as a move would
}

} // namespace FileManager
