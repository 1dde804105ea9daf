#include "platform/filemanager.h"

#include "platform/platformerror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// The device of the path, or of its nearest existing ancestor.
dev_t deviceOf(QString path)
{
    struct stat st {};
    while (::stat(native(path).constData(), &st) != 0) {
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            return 0;
        path = parent;
    }
    return st.st_dev;
}

bool isWritableDirectoryOn(const QString &dir, dev_t device)
{
    struct stat st {};
    return ::stat(native(dir).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device
        && ::access(native(dir).constData(), W_OK | X_OK) == 0;
}

} // namespace

namespace FileManager {

QString itemReplacementDirectory(const QString &folder)
{
    const QString cleanFolder = QDir::cleanPath(folder);
    const dev_t device = deviceOf(cleanFolder);
    QString base = QDir::tempPath();
    const QStringList candidates{
        cleanFolder,
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
        QStringLiteral("/var/tmp"),
    };
    for (const QString &candidate : candidates) {
        if (!candidate.isEmpty() && isWritableDirectoryOn(candidate, device)) {
            base = candidate;
            break;
        }
    }
    QByteArray name = native(base + QStringLiteral("/.install-corvane-%1-XXXXXX")
                                        .arg(QCoreApplication::applicationPid()));
    if (!::mkdtemp(name.data())) {
        throw PlatformError::fromErrno(
            errno, QStringLiteral("Could not create a work directory for %1 in %2").arg(cleanFolder, base));
    }
    return QFile::decodeName(name);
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
    const QString what = QStringLiteral("Could not move %1 to %2").arg(source, target);
    if (renameError != EXDEV)
        throw PlatformError::fromErrno(renameError, what);

    struct stat st {};
    if (::lstat(to.constData(), &st) == 0)
        throw PlatformError::fromErrno(EEXIST, what);
    std::error_code ec;
    fs::copy(fs::path(from.toStdString()), fs::path(to.toStdString()),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fs::path(to.toStdString()), ignored);
        throw PlatformError::fromErrno(ec.value(), what);
    }
    fs::remove_all(fs::path(from.toStdString()), ec);
    if (ec)
        throw PlatformError::fromErrno(ec.value(), QStringLiteral("Could not remove %1 after copying it").arg(source));
}

void removeItem(const QString &path)
{
    std::error_code ec;
    const fs::path p(native(path).toStdString());
    if (!fs::exists(fs::symlink_status(p, ec))) {
        throw PlatformError::fromErrno(ENOENT, QStringLiteral("Could not remove %1").arg(path));
    }
    fs::remove_all(p, ec);
    if (ec)
        throw PlatformError::fromErrno(ec.value(), QStringLiteral("Could not remove %1").arg(path));
}

} // namespace FileManager
