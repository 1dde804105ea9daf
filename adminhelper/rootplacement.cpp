#include "rootplacement.h"

#include "installedcopy.h"

#include "kit/config/versionordering.h"
#include "kit/placement/bundlecheck.h"
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "platform/bundle.h"
#include "platform/filesignature.h"
#include "platform/linux/foldertree.h"
#include "platform/linux/posix/childprogram.h"
#include "platform/linux/posix/mounttable.h"
#include "platform/linux/posix/squashfsimage.h"
#include "platform/linux/posix/treecopy.h"
#include "platform/linux/posix/writeall.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using AdministratorHelperProtocol::stagingName;
constexpr char bundleName[] = "Corvane.app";
constexpr char imageName[] = "image";
constexpr char mountName[] = "mount";
constexpr const char *squashfuse = "/usr/bin/squashfuse";

std::string native(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString display(const std::string &path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

[[noreturn]] void refuse(const QString &why)
{
    throw InstallerError(why);
}

[[noreturn]] void systemFailed(const QString &what, int error = errno)
{
    throw PlatformError::fromErrno(error, what);
}

constexpr char privateFolderPrefix[] = "place-corvane.";

// What helpers that were killed left in the private folders' parent: their folders (named
// with their process number, which no longer runs) and the image each had mounted there.
void removeWhatKilledHelpersLeft()
{
    UniqueFd parent(::open(privateFolderParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *listing = parent.get() >= 0 ? ::fdopendir(::dup(parent.get())) : nullptr;
    if (!listing)
        return;
    std::vector<std::string> stale;
    while (const dirent *entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.rfind(privateFolderPrefix, 0) != 0)
            continue;
        const pid_t pid = pid_t(std::atol(name.c_str() + sizeof privateFolderPrefix - 1));
        struct stat st {};
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH
            && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::geteuid())
            stale.push_back(name);
    }
    ::closedir(listing);
    for (const std::string &name : stale) {
        const std::string mount = std::string(privateFolderParent) + '/' + name + '/' + mountName;
        if (mountAt(currentMounts(), mount))
            ::umount2(mount.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
        removeTreeAt(parent.get(), name);
    }
}

// A new folder only root may enter, with the image copy and its mount; gone with this.
class PrivateFolder
{
public:
    PrivateFolder()
        : m_path(makeFolder())
        , m_fd(::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
    {
        if (m_fd.get() < 0)
            systemFailed(QStringLiteral("Could not open %1").arg(display(m_path)));
    }
    ~PrivateFolder()
    {
        if (m_mounted && ::umount2(mountPath().c_str(), 0) != 0)
            ::umount2(mountPath().c_str(), MNT_DETACH);
        m_fd.reset();
        UniqueFd parent(::open(privateFolderParent, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parent.get() >= 0)
            removeTreeAt(parent.get(), m_path.substr(std::string(privateFolderParent).size() + 1));
    }
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    int fd() const { return m_fd.get(); }
    std::string imagePath() const { return m_path + '/' + imageName; }
    std::string mountPath() const { return m_path + '/' + mountName; }

    void mountImage()
    {
        if (::mkdirat(fd(), mountName, 0700) != 0)
            systemFailed(QStringLiteral("Could not make %1").arg(display(mountPath())));
        // Only root, who mounts it, can read inside; nothing in it is a device or takes rights.
        const int status = runProgram({squashfuse, "-o", "ro,nosuid,nodev,subtype=squashfuse", imagePath(), mountPath()});
        if (status < 0)
            systemFailed(QStringLiteral("Could not start %1").arg(QLatin1String(squashfuse)));
        const std::optional<MountEntry> mounted = mountAt(currentMounts(), mountPath());
        m_mounted = mounted.has_value();
        if (status != 0 || !mounted || !isSquashfsMount(*mounted))
            refuse(QStringLiteral("The disk image could not be mounted (squashfuse exited with status %1).").arg(status));
    }

private:
    static std::string makeFolder()
    {
        std::string pattern = std::string(privateFolderParent) + '/' + privateFolderPrefix
            + std::to_string(::getpid()) + ".XXXXXX";
        if (!::mkdtemp(pattern.data()))
            systemFailed(QStringLiteral("Could not make a private folder in %1").arg(QLatin1String(privateFolderParent)));
        return pattern;
    }

    std::string m_path;
    UniqueFd m_fd;
    bool m_mounted = false;
};

void checkTime(const RootPolicy &policy)
{
    if (std::chrono::steady_clock::now() > policy.deadline)
        refuse(QStringLiteral("The administrator helper ran out of time."));
}

// The image, opened for reading only once it is known to be the caller's own regular file: a
// path is first opened without effects (no device or FIFO is opened as root, no link
// followed), and nothing is said about what is not the caller's beyond that. Its announced
// length must fit the room users have where the private copy goes, not root's reserve.
UniqueFd openCallersImage(const AdministratorRequest &request, const RootPolicy &policy)
{
    const UniqueFd path(::open(native(request.image).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!path.isValid() || ::fstat(path.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != policy.caller)
        refuse(QStringLiteral("The disk image %1 is not a regular file of yours.").arg(request.image));
    // The installer's own downloads are its user's alone; one that others may write is not
    // what that user asked to install.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        refuse(QStringLiteral("The disk image %1 can be changed by other users.").arg(request.image));
    if (st.st_size != request.length)
        refuse(QStringLiteral("The disk image %1 is %2 bytes long, not the announced %3.")
                   .arg(request.image).arg(st.st_size).arg(request.length));
    struct statvfs room {};
    if (::statvfs(privateFolderParent, &room) != 0)
        systemFailed(QStringLiteral("Could not read the free space of %1").arg(QLatin1String(privateFolderParent)));
    const unsigned long long available = (unsigned long long)room.f_bavail * room.f_frsize;
    if ((unsigned long long)request.length > available)
        refuse(QStringLiteral("The disk image's %1 bytes do not fit in the %2 bytes left in %3.")
                   .arg(request.length).arg(available).arg(QLatin1String(privateFolderParent)));
    const std::string reopen = "/proc/self/fd/" + std::to_string(path.get());
    UniqueFd in(::open(reopen.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
    if (!in.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(request.image),
                                       PlatformError::Access::Read);
    return in;
}

// Copies exactly `length` bytes of the image into the private folder; the image must keep its
// announced length while it is read.
void copyImage(const AdministratorRequest &request, const UniqueFd &in, const PrivateFolder &folder,
               const RootPolicy &policy)
{
    const auto wrongLength = [&](qint64 actual) {
        refuse(QStringLiteral("The disk image %1 is %2 bytes long, not the announced %3.")
                   .arg(request.image).arg(actual).arg(request.length));
    };

    UniqueFd out(::openat(folder.fd(), imageName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        systemFailed(QStringLiteral("Could not write %1").arg(display(folder.imagePath())));
    constexpr std::size_t chunkSize = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    qint64 copied = 0;
    // One byte more than announced is enough to tell a file that grew.
    while (copied <= request.length) {
        checkTime(policy);
        const ssize_t n = ::read(in.get(), buffer.get(), chunkSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(request.image),
                                           PlatformError::Access::Read);
        if (n == 0)
            break;
        if (writeAll(out.get(), buffer.get(), std::size_t(n)) != std::size_t(n))
            systemFailed(QStringLiteral("Could not write %1").arg(display(folder.imagePath())));
        copied += n;
    }
    if (copied != request.length)
        wrongLength(copied);
}

// The staging folder beside the destination, root's alone; removed, with whatever it then
// holds (the old copy, after a swap), with this.
class StagingFolder
{
public:
    explicit StagingFolder(int destinationFolder)
        : m_parent(destinationFolder)
        , m_fd(makeFolder(destinationFolder))
    {
        struct stat st {};
        const bool read = ::fstat(m_fd.get(), &st) == 0;
        if (read && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
            return;
        const int error = errno;
        m_fd.reset();
        removeTreeAt(m_parent, stagingName);
        if (!read)
            systemFailed(QStringLiteral("Could not read %1").arg(QLatin1String(stagingName)), error);
        refuse(QStringLiteral("The staging folder %1 was changed while it was made.").arg(QLatin1String(stagingName)));
    }
    ~StagingFolder()
    {
        m_fd.reset();
        if (!m_keep)
            removeTreeAt(m_parent, stagingName);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    int fd() const { return m_fd.get(); }
    // The folder as a path that stays with this handle, whatever is renamed meanwhile.
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd.get()); }
    // What it holds is not the helper's to delete.
    void keep() { m_keep = true; }

private:
    static int makeFolder(int parent)
    {
        // An earlier run that was stopped may have left one.
        if (!removeTreeAt(parent, stagingName))
            systemFailed(QStringLiteral("Could not remove the earlier %1").arg(QLatin1String(stagingName)));
        if (::mkdirat(parent, stagingName, 0700) != 0)
            systemFailed(QStringLiteral("Could not make %1").arg(QLatin1String(stagingName)));
        const int fd = ::openat(parent, stagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            removeTreeAt(parent, stagingName);
            systemFailed(QStringLiteral("Could not open %1").arg(QLatin1String(stagingName)), error);
        }
        return fd;
    }

    int m_parent;
    UniqueFd m_fd;
    bool m_keep = false;
};

bool onlyRootMayChange(const struct stat &st)
{
    return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The folder at the absolute, clean `path`, opened from "/" one component at a time without
// following a link, each folder on the way (and it) root's alone to change; nothing can be
// renamed under the helper there. Invalid, with errno, when not.
UniqueFd openRootOnlyFolder(const std::string &path)
{
    UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t at = 1;
    for (;;) {
        struct stat st {};
        if (!folder.isValid() || ::fstat(folder.get(), &st) != 0)
            return UniqueFd();
        if (!onlyRootMayChange(st)) {
            errno = EPERM;
            return UniqueFd();
        }
        if (at >= path.size())
            return folder;
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string component = path.substr(at, end - at);
        folder = UniqueFd(::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        at = end + 1;
    }
}

// The destination's folder, once the request names a place root may put Corvane: the
// application folder's Corvane.app (the usual place), or, for a replacement, a copy in
// folders only root may change. Nothing anywhere else is touched.
UniqueFd destinationFolder(const AdministratorRequest &request, const RootPolicy &policy, const QString &folderPath,
                           bool usualPlace)
{
    if (!request.replacing && !usualPlace)
        refuse(QStringLiteral("A new copy goes to %1/%2 only, not to %3.")
                   .arg(policy.applicationFolder, QLatin1String(bundleName), request.destination));
    UniqueFd folder = usualPlace ? openFolderWithoutLinks(native(folderPath)) : openRootOnlyFolder(native(folderPath));
    if (folder.isValid())
        return folder;
    if (errno == ELOOP || errno == ENOTDIR)
        refuse(QStringLiteral("The destination folder %1 is reached through a symbolic link or is not a folder.")
                   .arg(folderPath));
    if (errno == EPERM)
        refuse(QStringLiteral("%1 is not %2/%3, and in folders others than root may change; it is left as it is.")
                   .arg(request.destination, policy.applicationFolder, QLatin1String(bundleName)));
    systemFailed(QStringLiteral("Could not open %1").arg(folderPath));
}

InformationReader readerFor(const RootPolicy &policy)
{
    InformationReader reader;
    // Root's own request is parsed by nobody: the parse has no rights to give away.
    if (policy.caller != 0) {
        reader.uid = policy.caller;
        reader.gid = policy.callerGroup;
    }
    reader.timeLimit = policy.parseTimeLimit;
    return reader;
}

// The copy to replace, when it is Corvane and older than the release.
InstalledCopy checkedCopyToReplace(const AdministratorRequest &request, const RootPolicy &policy, int folder,
                                   const std::string &name, bool usualPlace, const QString &identifier)
{
    InstalledCopy copy = readInstalledCopy(folder, name, readerFor(policy));
    // Root replaces a copy of this application only, never another one standing there.
    if (copy.identifier != identifier)
        refuse(QStringLiteral("%1 is not Corvane; it is left as it is.").arg(request.destination));
    if (!usualPlace) {
        struct stat st {};
        if (::fstat(copy.folder.get(), &st) != 0)
            systemFailed(QStringLiteral("Could not read %1").arg(request.destination));
        if (!onlyRootMayChange(st))
            refuse(QStringLiteral("%1 is not %2/%3 and others than root may change it; it is left as it is.")
                       .arg(request.destination, policy.applicationFolder, QLatin1String(bundleName)));
    }
    // Forward only: the same rule the installer uses to decide to replace.
    if (compareVersions(request.version, copy.version) <= 0)
        refuse(QStringLiteral("Version %1 does not come after the installed %2; %3 is left as it is.")
                   .arg(request.version, copy.version, request.destination));
    return copy;
}

// A stale backup beside the destination goes before a replacement, as on the user's path;
// only an empty folder or a Corvane copy, and never the destination itself.
void removeStaleBackup(int folder, const std::string &destinationName, const RootPolicy &policy,
                       const QString &identifier)
{
    const std::string backup = native(QString(PlacementNames::backup));
    if (destinationName == backup)
        return;
    const UniqueFd stale(::openat(folder, backup.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stale.isValid())
        return;
    DIR *listing = ::fdopendir(::dup(stale.get()));
    if (!listing)
        return;
    bool empty = true;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            empty = false;
    }
    ::closedir(listing);
    if (!empty) {
        try {
            if (readInstalledCopy(folder, backup, readerFor(policy)).identifier != identifier)
                return;
        } catch (const InstallerError &) {
            return;
        }
    }
    if (!removeTreeAt(folder, backup))
        systemFailed(QStringLiteral("Could not remove the earlier %1").arg(QString(PlacementNames::backup)));
}

} // namespace

void placeAsRoot(const AdministratorRequest &request, const QString &identifier, const QByteArray &publicKey,
                 const RootPolicy &policy)
{
    if (request.identifier != identifier)
        refuse(QStringLiteral("The bundle identifier %1 is not %2.").arg(request.identifier, identifier));

    const qsizetype slash = request.destination.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash == 0 ? QStringLiteral("/") : request.destination.left(slash);
    const std::string name = native(request.destination.mid(slash + 1));
    // The application folder's Corvane.app; anywhere else only a copy root alone may change.
    const bool usualPlace = folderPath == policy.applicationFolder && name == bundleName;
    const UniqueFd folder = destinationFolder(request, policy, folderPath, usualPlace);
    std::optional<InstalledCopy> replaced;
    if (request.replacing)
        replaced = checkedCopyToReplace(request, policy, folder.get(), name, usualPlace, identifier);
    const UniqueFd image = openCallersImage(request, policy);

    removeWhatKilledHelpersLeft();
    PrivateFolder work;
    copyImage(request, image, work, policy);
    const QByteArray signature = QByteArray::fromBase64(request.signature.toLatin1());
    if (!FileSignature::verify(display(work.imagePath()), signature, publicKey))
        refuse(QStringLiteral("The disk image %1 does not carry the publisher's signature.").arg(request.image));
    if (const std::string problem = squashfsImageProblem(work.imagePath()); !problem.empty())
        refuse(QStringLiteral("The disk image %1 cannot be mounted: %2").arg(request.image, display(problem)));
    checkTime(policy);
    work.mountImage();
    const QString bundle = display(work.mountPath() + '/' + bundleName);
    if (const std::optional<QString> problem = bundleProblem(bundle, request.identifier, request.version, BundleUsers::everyone))
        refuse(QStringLiteral("The disk image holds no suitable bundle: %1").arg(*problem));

    if (request.replacing)
        removeStaleBackup(folder.get(), name, policy, identifier);
    StagingFolder staging(folder.get());
    const std::string stagedBundle = staging.path() + '/' + bundleName;
    try {
        // Owned by root, as the helper makes it: nothing of the image's owners is trusted.
        copyTree(native(bundle), stagedBundle,
                 CopyOptions{.rights = CopyRights::applicationSafe, .keepOwners = false, .keepAttributes = true,
                             .mergeIntoExisting = false, .makeParents = false});
    } catch (const CopyFailure &failure) {
        systemFailed(QStringLiteral("Could not copy %1 to %2").arg(bundle, request.destination), failure.error);
    }
    checkTime(policy);

    // One step either way, so the destination never stands empty and is never followed.
    const unsigned int how = request.replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(staging.fd(), bundleName, folder.get(), name.c_str(), how) != 0) {
        if (errno == EEXIST)
            refuse(QStringLiteral("Something appeared at %1; it is left as it is.").arg(request.destination));
        if (errno == ENOENT)
            refuse(QStringLiteral("Nothing is at %1 to replace.").arg(request.destination));
        systemFailed(QStringLiteral("Could not put the new copy at %1").arg(request.destination));
    }
    // What was swapped out must be the copy checked, else it goes back where it stood.
    if (replaced && !isSameCopy(staging.fd(), bundleName, *replaced)) {
        if (::renameat2(staging.fd(), bundleName, folder.get(), name.c_str(), RENAME_EXCHANGE) != 0) {
            staging.keep();
            systemFailed(QStringLiteral("Could not put back what stood at %1").arg(request.destination));
        }
        refuse(QStringLiteral("%1 changed while it was checked; it is left as it is.").arg(request.destination));
    }
    // The old copy, now in the staging folder, goes with it.
}
