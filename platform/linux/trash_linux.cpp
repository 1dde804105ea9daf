/*
 * Moves an item into a Trash by rename, never by copying, and tells whether a path is a Trash or
 * lies in one. Both entry points first resolve the links in the item's parent folders, so paths
 * can be compared as text. trashItem then lists the candidate Trash folders, the home one first,
 * prepares each in turn and lets moveInto claim a name and rename the item. The helpers report
 * failure through errno, so nothing may disturb it before the caller reads it.
 */
#include "platform/trash.h"

#include "platform/linux/filefacts.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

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

// A folder of ours: an existing real folder owned by us, or one made now, private.
bool ensurePrivateFolder(const QString &path)
{
    // EEXIST is no failure here: the checks below decide whether what is already there will do.
    if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return false;
    // lstat does not follow links, so a link to a folder fails this test too. errno is set by hand
    // because the lstat before it succeeded.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        errno = EPERM;
        return false;
    }
    return true;
}

// The home Trash and the folders above it, made private where missing.
bool prepareHomeTrash(const QString &trash)
{
    QStringList missing;
    // Climbs until a folder exists, putting parents in front so they are made first. With only
    // /home/a present, /home/a/.local/Trash gives .local, then .local/Trash.
    for (QString path = trash; !QFileInfo::exists(path); path = QFileInfo(path).path()) {
        missing.prepend(path);
        // The root is its own parent, so the climb has to end there.
        if (QFileInfo(path).path() == path)
            break;
    }
    for (const QString &path : std::as_const(missing)) {
        if (::mkdir(native(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return ensurePrivateFolder(trash + QLatin1String("/files")) && ensurePrivateFolder(trash + QLatin1String("/info"));
}

// "<top>/.Trash/<uid>" is only used under an administrator's sticky ".Trash", never a link;
// "<top>/.Trash-<uid>" is made when missing.
bool prepareVolumeTrash(const QString &trash)
{
    const QString shared = QFileInfo(trash).path();
    // The parent's name tells the two layouts apart: /mnt/usb/.Trash/1000 gets the sticky check,
    // while /mnt/usb/.Trash-1000 has the parent "usb" and skips it.
    if (QFileInfo(shared).fileName() == QLatin1String(".Trash")) {
        struct stat st {};
        if (::lstat(native(shared).constData(), &st) != 0)
            return false;
        if (!S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX)) {
            errno = EPERM;
            return false;
        }
    }
    // mkdir makes one level at a time, so the Trash has to come before its subfolders.
    return ensurePrivateFolder(trash) && ensurePrivateFolder(trash + QLatin1String("/files"))
        && ensurePrivateFolder(trash + QLatin1String("/info"));
}

// The path with the links in its folders resolved and the item itself left alone.
QString resolvedPath(const QString &path)
{
    const QFileInfo info(QDir::cleanPath(path));
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    // Empty when the parent folder does not exist; the path is then only tidied.
    if (folder.isEmpty())
        return QDir::cleanPath(path);
    return QDir::cleanPath(folder + QLatin1Char('/') + info.fileName());
}

struct TrashFolder {
    QString path;
    QString top; // empty for the home Trash, whose entries record absolute paths
};

// 0 when the item went into `trash`, else the errno that stopped it.
int moveInto(const TrashFolder &trash, const QString &item)
{
    const QString name = QFileInfo(item).fileName();
    QString recorded = item;
    if (!trash.top.isEmpty() && item.startsWith(trash.top + QLatin1Char('/')))
        recorded = item.mid(trash.top.size() + 1);
    else if (!trash.top.isEmpty() && trash.top == QLatin1String("/"))
        recorded = item.mid(1);
    const QByteArray info = Trash::trashInfo(recorded, QDateTime::currentDateTime());

    constexpr int maximumAttempts = 10000;
    for (int attempt = 1; attempt <= maximumAttempts; ++attempt) {
        // Names run a.txt, a.txt.2, a.txt.3 and so on.
        const QString entry = attempt == 1 ? name : name + QLatin1Char('.') + QString::number(attempt);
        const QByteArray infoPath = native(trash.path + QLatin1String("/info/") + entry + QLatin1String(".trashinfo"));
        // The info file claims the name first, as the layout asks.
        UniqueFd fd(::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.isValid()) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        const bool written = ::write(fd.get(), info.constData(), size_t(info.size())) == info.size();
        // Saved at once, since closing and unlinking may change errno.
        const int writeError = errno;
        fd.reset();
        if (!written) {
            ::unlink(infoPath.constData());
            return writeError ? writeError : EIO;
        }
        const QByteArray target = native(trash.path + QLatin1String("/files/") + entry);
        // NOREPLACE keeps an item in "files" that has no info file from being overwritten. In that
        // case the claim is withdrawn and the next number tried.
        if (::renameat2(AT_FDCWD, native(item).constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        const int renameError = errno;
        ::unlink(infoPath.constData());
        if (renameError != EEXIST)
            return renameError;
    }
    return EEXIST;
}

} // namespace

namespace Trash {

void trashItem(const QString &path, const QString &homeTrash)
{
    const QString what = QStringLiteral("Could not move %1 to the Trash").arg(path);
    const QString item = resolvedPath(path);
    struct stat st {};
    if (::lstat(native(item).constData(), &st) != 0)
        throw PlatformError::fromErrno(errno, what);

    QList<TrashFolder> candidates;
    // A rename cannot cross file systems, so the home Trash is a candidate only on the item's own
    // device.
    if (!homeTrash.isEmpty() && deviceOf(homeTrash) == st.st_dev)
        candidates.append({QDir::cleanPath(homeTrash), {}});
    // Asks about the parent folder, because volumeRoot would follow the item itself if it is a
    // link.
    const QString top = Volume::volumeRoot(QFileInfo(item).path());
    for (const QString &folder : volumeTrashFolders(top, ::getuid()))
        candidates.append({folder, top});

    // What is reported when there is no candidate at all.
    int error = EXDEV;
    for (const TrashFolder &trash : std::as_const(candidates)) {
        const bool prepared = trash.top.isEmpty() ? prepareHomeTrash(trash.path) : prepareVolumeTrash(trash.path);
        if (!prepared) {
            // A Trash that cannot be prepared does not end the search; its error is thrown only if
            // no later candidate replaces it.
            error = errno;
            continue;
        }
        error = moveInto(trash, item);
        if (error == 0)
            return;
        // The same device can still be another mount: then the next Trash is tried.
        if (error != EXDEV)
            break;
    }
    throw PlatformError::fromErrno(error, what);
}

Relationship relationship(const QString &path, const QString &homeTrash)
{
    const QString item = resolvedPath(path);
    QStringList folders;
    if (!homeTrash.isEmpty())
        folders.append(homeTrash);
    folders += volumeTrashFolders(Volume::volumeRoot(QFileInfo(item).path()), ::getuid());
    for (const QString &folder : std::as_const(folders)) {
        QString trash = QFileInfo(folder).canonicalFilePath();
        // A Trash not made yet has no canonical path, so its plain one is compared.
        if (trash.isEmpty())
            trash = QDir::cleanPath(folder);
        if (item == trash)
            return Relationship::same;
        // The added slash keeps /x/Trash2 from counting as inside /x/Trash.
        if (item.startsWith(trash + QLatin1Char('/')))
            return Relationship::contains;
    }
    return Relationship::other;
}

} // namespace Trash
