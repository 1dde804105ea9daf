/*
 * Checks a signed disk image and puts the bundle inside it at the destination, with root's rights.
 * placeAsRoot copies the image into a PrivateFolder, verifies and mounts that copy, copies the
 * bundle into a StagingFolder beside the destination and moves it into place with one rename. The
 * order matters, since each step relies on what the earlier ones checked. Refusals travel as
 * InstallerError and failed system calls as PlatformError, while the destructors of the two
 * folders clean up behind them.
 */
#include "rootplacement.h"

#include "childprogram.h"
#include "mounttable.h"
#include "squashfsimage.h"
#include "treecopy.h"

#include "kit/placement/bundlecheck.h"
#include "kit/failure/installererror.h"
#include "platform/bundle.h"
#include "platform/filesignature.h"
#include "platform/linux/foldertree.h"
#include "platform/linux/uniquefd.h"
#include "platform/platformerror.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char stagingName[] = ".Corvane-installing.app";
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

// The default argument reads errno at the call. Callers that clean up first save the value and
// pass it, since closing and deleting can overwrite it.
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
        // The number follows the 14 characters of the prefix, and atol stops at the next dot:
        // place-corvane.4321.Ab12Cd gives 4321. A name without a number gives 0, which is rejected
        // below because kill would take it for the caller's own process group.
        const pid_t pid = pid_t(std::atol(name.c_str() + sizeof privateFolderPrefix - 1));
        struct stat st {};
        // Signal 0 only asks whether the process exists. Without ESRCH the folder stays, be it
        // that of a running helper or one whose number another process has since taken.
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH
            && ::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)
            && st.st_uid == ::geteuid())
            stale.push_back(name);
    }
    ::closedir(listing);
    for (const std::string &name : stale) {
        const std::string mount = std::string(privateFolderParent) + '/' + name + '/' + mountName;
        // The mount has to go first: removeTreeAt does not enter another file system and would
        // leave the folder standing. Failures are ignored here, so an old leftover does not stop a
        // new request.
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
        // Unmounting comes before deletion, as removeTreeAt would refuse the mount point. A plain
        // unmount fails while the mount is in use; the detached one takes it out of the tree at
        // once and finishes when the last user is gone.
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

    // Needs the copy that copyImage makes, and placeAsRoot calls it only once the signature has
    // been verified.
    void mountImage()
    {
        if (::mkdirat(fd(), mountName, 0700) != 0)
            systemFailed(QStringLiteral("Could not make %1").arg(display(mountPath())));
        // Only root, who mounts it, can read inside; nothing in it is a device or takes rights.
        const int status = runProgram({squashfuse, "-o", "ro,nosuid,nodev,subtype=squashfuse", imagePath(), mountPath()});
        if (status < 0)
            systemFailed(QStringLiteral("Could not start %1").arg(QLatin1String(squashfuse)));
        const std::optional<MountEntry> mounted = mountAt(currentMounts(), mountPath());
        // Recorded before the checks below can throw, so the destructor also takes down the mount
        // of a refused image. An exit status of 0 is not enough: the mount table must show a
        // squashfs mount at this path.
        m_mounted = mounted.has_value();
        if (status != 0 || !mounted || !isSquashfsMount(*mounted))
            refuse(QStringLiteral("The disk image could not be mounted (squashfuse exited with status %1).").arg(status));
    }

private:
    static std::string makeFolder()
    {
        // Process 4321 gets the pattern place-corvane.4321.XXXXXX. mkdtemp replaces the X letters
        // within the string and makes the folder with mode 0700; removeWhatKilledHelpersLeft reads
        // the process number back.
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

// Copies exactly `length` bytes of the image into the private folder: the image must be a
// regular file, not a link, writable by its owner alone, and keep its announced length while
// it is read.
void copyImage(const AdministratorRequest &request, const PrivateFolder &folder)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the file type check then refuses.
    // O_NOFOLLOW concerns only the last component of the path.
    UniqueFd in(::open(native(request.image).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
        if (errno == ELOOP)
            refuse(QStringLiteral("The disk image %1 is a symbolic link.").arg(request.image));
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(request.image),
                                       PlatformError::Access::Read);
    }
    struct stat st {};
    // The open handle is asked, not the path, so the checks hold for the very file that is read
    // below.
    if (::fstat(in.get(), &st) != 0)
        systemFailed(QStringLiteral("Could not read %1").arg(request.image));
    if (!S_ISREG(st.st_mode))
        refuse(QStringLiteral("The disk image %1 is not a file.").arg(request.image));
    // The installer's own downloads are its user's alone; one that others may write is not
    // what that user asked to install.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        refuse(QStringLiteral("The disk image %1 can be changed by other users.").arg(request.image));
    const auto wrongLength = [&](qint64 actual) {
        refuse(QStringLiteral("The disk image %1 is %2 bytes long, not the announced %3.")
                   .arg(request.image).arg(actual).arg(request.length));
    };
    if (st.st_size != request.length)
        wrongLength(st.st_size);

    UniqueFd out(::openat(folder.fd(), imageName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0)
        systemFailed(QStringLiteral("Could not write %1").arg(display(folder.imagePath())));
    constexpr std::size_t chunkSize = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[chunkSize]);
    qint64 copied = 0;
    // One byte more than announced is enough to tell a file that grew.
    while (copied <= request.length) {
        // With 1048576 bytes announced, a full first read makes copied equal to the length and the
        // loop runs once more. An unchanged file then gives 0 and passes; one that grew by a byte
        // brings copied to 1048577 and is refused. A file that shrank ends with too small a count.
        const ssize_t n = ::read(in.get(), buffer.get(), chunkSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(request.image),
                                           PlatformError::Access::Read);
        if (n == 0)
            break;
        // write may take fewer bytes than it is offered, so the rest is offered again.
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = ::write(out.get(), buffer.get() + written, std::size_t(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                systemFailed(QStringLiteral("Could not write %1").arg(display(folder.imagePath())));
            written += w;
        }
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
        // Whoever may write to the destination folder could exchange this folder between mkdirat
        // and openat, so the one that was opened must have this process's user as owner and a mode
        // of exactly 0700.
        if (read && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700)
            return;
        // The destructor does not run for an object whose constructor throws, so the folder is
        // deleted here by hand.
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
        removeTreeAt(m_parent, stagingName);
    }
    StagingFolder(const StagingFolder &) = delete;
    StagingFolder &operator=(const StagingFolder &) = delete;

    int fd() const { return m_fd.get(); }
    // The folder as a path that stays with this handle, whatever is renamed meanwhile.
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd.get()); }

private:
    static int makeFolder(int parent)
    {
        // An earlier run that was stopped may have left one.
        if (!removeTreeAt(parent, stagingName))
            systemFailed(QStringLiteral("Could not remove the earlier %1").arg(QLatin1String(stagingName)));
        if (::mkdirat(parent, stagingName, 0700) != 0)
            systemFailed(QStringLiteral("Could not make %1").arg(QLatin1String(stagingName)));
        const int fd = ::openat(parent, stagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // No StagingFolder exists yet whose destructor could delete the new folder, so this way
        // out does it too.
        if (fd < 0) {
            const int error = errno;
            removeTreeAt(parent, stagingName);
            systemFailed(QStringLiteral("Could not open %1").arg(QLatin1String(stagingName)), error);
        }
        return fd;
    }

    // Borrowed: the handle must stay open for as long as this object lives. placeAsRoot sees to
    // that by declaring destinationFolder before staging.
    int m_parent;
    UniqueFd m_fd;
};

} // namespace

// The entry at the destination does not change before renameat2, so an exception from an earlier
// step leaves an old copy as it was. Locals go in reverse order: the staging folder, then the
// private folder with its mount, then the destination's handle.
void placeAsRoot(const AdministratorRequest &request, const QString &identifier, const QByteArray &publicKey)
{
    if (request.identifier != identifier)
        refuse(QStringLiteral("The bundle identifier %1 is not %2.").arg(request.identifier, identifier));

    // /opt/Corvane.app splits into /opt and Corvane.app. For /Corvane.app the slash is at 0 and
    // the part before it is empty, so the root is named outright.
    const qsizetype slash = request.destination.lastIndexOf(QLatin1Char('/'));
    const QString folderPath = slash == 0 ? QStringLiteral("/") : request.destination.left(slash);
    const std::string name = native(request.destination.mid(slash + 1));
    const UniqueFd destinationFolder = openFolderWithoutLinks(native(folderPath));
    if (destinationFolder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            refuse(QStringLiteral("The destination folder %1 is reached through a symbolic link or is not a folder.")
                       .arg(folderPath));
        systemFailed(QStringLiteral("Could not open %1").arg(folderPath));
    }

    removeWhatKilledHelpersLeft();
    PrivateFolder work;
    // From here on the private copy is used, not the original, whose owner could still change it
    // between the signature check and the mount.
    copyImage(request, work);
    const QByteArray signature = QByteArray::fromBase64(request.signature.toLatin1());
    if (!FileSignature::verify(display(work.imagePath()), signature, publicKey))
        refuse(QStringLiteral("The disk image %1 does not carry the publisher's signature.").arg(request.image));
    // An empty string means that no problem was found; squashfuse gets to see only an image that
    // passed this.
    if (const std::string problem = squashfsImageProblem(work.imagePath()); !problem.empty())
        refuse(QStringLiteral("The disk image %1 cannot be mounted: %2").arg(request.image, display(problem)));
    work.mountImage();
    const QString bundle = display(work.mountPath() + '/' + bundleName);
    if (const std::optional<QString> problem = bundleProblem(bundle, request.identifier, request.version, BundleUsers::everyone))
        refuse(QStringLiteral("The disk image holds no suitable bundle: %1").arg(*problem));

    // Made only after the bundle has passed its checks, so a refused image puts nothing beside the
    // destination. It lies in the destination's own folder because a rename cannot cross file
    // systems.
    StagingFolder staging(destinationFolder.get());
    const std::string stagedBundle = staging.path() + '/' + bundleName;
    try {
        // Owned by root, as the helper makes it: nothing of the image's owners is trusted.
        copyTree(native(bundle), stagedBundle,
                 CopyOptions{.rights = CopyRights::applicationSafe, .keepOwners = false, .keepAttributes = true,
                             .mergeIntoExisting = false, .makeParents = false});
    } catch (const CopyFailure &failure) {
        systemFailed(QStringLiteral("Could not copy %1 to %2").arg(bundle, request.destination), failure.error);
    }

    if (request.replacing) {
        struct stat st {};
        // A symbolic link is reported as itself, so a link to a bundle fails the folder test
        // below.
        if (::fstatat(destinationFolder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                refuse(QStringLiteral("Nothing is at %1 to replace.").arg(request.destination));
            systemFailed(QStringLiteral("Could not read %1").arg(request.destination));
        }
        if (!S_ISDIR(st.st_mode))
            refuse(QStringLiteral("%1 is not a bundle folder; it is left as it is.").arg(request.destination));
        // Root replaces a copy of this application only, never another one standing there.
        if (Bundle::identifier(request.destination) != identifier)
            refuse(QStringLiteral("%1 is not Corvane; it is left as it is.").arg(request.destination));
    }
    // One step either way, so the destination never stands empty and is never followed.
    const unsigned int how = request.replacing ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    // The exchange needs an entry at both names and fails with ENOENT if the old copy vanished
    // after the check above. The flag for a new installation fails with EEXIST if the name has
    // been taken.
    if (::renameat2(staging.fd(), bundleName, destinationFolder.get(), name.c_str(), how) != 0) {
        if (errno == EEXIST)
            refuse(QStringLiteral("Something appeared at %1; it is left as it is.").arg(request.destination));
        if (errno == ENOENT)
            refuse(QStringLiteral("Nothing is at %1 to replace.").arg(request.destination));
        systemFailed(QStringLiteral("Could not put the new copy at %1").arg(request.destination));
    }
    // The old copy, now in the staging folder, goes with it.
}
