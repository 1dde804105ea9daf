/*
 * Opens an installed bundle folder, records its device and inode, and gets two strings out of its
 * property list. The calling process only collects the raw bytes, going from handle to handle; a
 * forked child gives up its rights, parses them and sends the strings back through a pipe. The
 * resulting record is later passed to isSameCopy, which tells whether a name still leads to the
 * same folder. Unsuitable content is reported as InstallerError, a failed system call mostly as
 * PlatformError.
 */
#include "installedcopy.h"

#include "kit/failure/installererror.h"
#include "platform/platformerror.h"
#include "platform/plist/propertylist.h"

#include <QFile>
#include <QVariantMap>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Two strings of the dictionary come back; nothing real is near this.
constexpr qsizetype maximumAnswer = 64 * 1024;

[[noreturn]] void refuse(const QString &why)
{
    throw InstallerError(why);
}

QString display(const std::string &name)
{
    return QFile::decodeName(QByteArray::fromStdString(name));
}

// Reads on until more than `limit` bytes are held, so a result larger than the limit tells the
// caller the file is too long. With a limit of 1 MiB, a file of exactly that size takes 64 full
// reads and one more that finds the end.
QByteArray readAll(int fd, qsizetype limit)
{
    QByteArray bytes;
    char buffer[16384];
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

// The list's bytes: a regular file, looked at before it is opened for reading, since opening
// a device or a FIFO has effects of its own.
QByteArray readInformation(int bundle, const std::string &name)
{
    const auto unreadable = [&](const char *why) {
        refuse(QStringLiteral("The information of %1 cannot be read: %2.").arg(display(name), QLatin1String(why)));
    };
    const UniqueFd contents(::openat(bundle, "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!contents.isValid())
        unreadable(errno == ELOOP || errno == ENOTDIR ? "Contents is not a folder" : "Contents is missing");
    const UniqueFd path(::openat(contents.get(), "Info.plist", O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!path.isValid() || ::fstat(path.get(), &st) != 0)
        unreadable("Info.plist is missing");
    if (!S_ISREG(st.st_mode))
        unreadable("Info.plist is not a regular file");
    if (st.st_size > maximumPropertyListFileSize)
        unreadable("Info.plist is too large");
    // An O_PATH handle cannot be read from. Going through /proc/self/fd opens the very file that
    // was checked, even if the name Info.plist has since been given to another.
    const std::string reopen = "/proc/self/fd/" + std::to_string(path.get());
    const UniqueFd file(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read the information of %1").arg(display(name)));
    // The file may have grown since fstat, so the size is judged again by the bytes that really
    // arrived.
    const QByteArray bytes = readAll(file.get(), maximumPropertyListFileSize);
    if (bytes.size() > maximumPropertyListFileSize)
        unreadable("Info.plist is too large");
    return bytes;
}

// In the child: gives up root for good, then parses and writes "identifier\0version\0".
[[noreturn]] void parseAs(const InformationReader &reader, const QByteArray &bytes, int answer)
{
    // This limits processor time, while the parent's deadline counts elapsed time.
    const rlimit cpu{5, 5};
    const rlimit core{0, 0};
    // Only the answer's pipe is left open: none of root's handles go along.
    const int devNull = ::open("/dev/null", O_RDWR);
    // With the pipe moved to descriptor 3 and 0 to 2 on /dev/null, a single close_range from 4
    // upward drops the rest.
    if (devNull < 0 || ::dup2(answer, 3) != 3 || ::dup2(devNull, 0) != 0 || ::dup2(devNull, 1) != 1
        || ::dup2(devNull, 2) != 2 || ::close_range(4, ~0U, 0) != 0)
        ::_exit(2);
    answer = 3;
    // Not dumpable, so that its user cannot trace it and dictate the answer.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(reader.gid, reader.gid, reader.gid) != 0
        || ::setresuid(reader.uid, reader.uid, reader.uid) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 || ::setrlimit(RLIMIT_CORE, &core) != 0)
        ::_exit(2);
    // Parsing waits until the rights are gone. Groups are given up before the user, since after
    // setresuid the process may no longer change them.
    const std::optional<QVariant> parsed = propertyListFromData(bytes);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap)
        ::_exit(1);
    const QVariantMap info = parsed->toMap();
    // A missing key and a value of another type both give an empty string, so a version stored as
    // a number counts as none.
    const auto text = [&](const char *key) {
        const QVariant value = info.value(QLatin1String(key));
        return value.typeId() == QMetaType::QString ? value.toString().toUtf8() : QByteArray();
    };
    QByteArray out = text("CFBundleIdentifier") + '\0' + text("CFBundleVersion") + '\0';
    for (qsizetype written = 0; written < out.size();) {
        const ssize_t n = ::write(answer, out.constData() + written, std::size_t(out.size() - written));
        if (n <= 0)
            ::_exit(3);
        written += n;
    }
    ::_exit(0);
}

// The child's answer, or nothing when it failed, crashed or ran out of time (it is killed).
std::optional<QByteArray> parseInChild(const InformationReader &reader, const QByteArray &bytes)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not make a pipe"));
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    const pid_t child = ::fork();
    if (child < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not start a process"));
    if (child == 0) {
        readEnd.release();
        parseAs(reader, bytes, writeEnd.get());
    }
    // While the parent held a write end of its own, read would never report the end of the answer.
    writeEnd.reset();

    // Fixed once before the loop, so interruptions and small pieces of answer do not extend the
    // time.
    const auto deadline = std::chrono::steady_clock::now() + reader.timeLimit;
    QByteArray answer;
    bool ended = false;
    while (!ended && answer.size() <= maximumAnswer) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Also keeps a negative timeout from poll, which would wait forever. A remainder of 0.6 ms
        // is cut to 0 and counts as expired.
        if (left.count() <= 0)
            break;
        pollfd wait{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;
        else
            answer.append(buffer, n);
    }
    // Whatever it is doing by now, it is done.
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Bytes alone prove nothing: the pipe must have ended and the child exited with 0. An answer
    // that outgrew the maximum leaves `ended` false and is dropped whole.
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

} // namespace

InstalledCopy readInstalledCopy(int parent, const std::string &name, const InformationReader &reader)
{
    InstalledCopy copy;
    copy.folder = UniqueFd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!copy.folder.isValid()) {
        if (errno == ENOENT)
            refuse(QStringLiteral("Nothing is at %1 to replace.").arg(display(name)));
        // Opening a symbolic link with both O_DIRECTORY and O_NOFOLLOW can fail with either error.
        if (errno == ELOOP || errno == ENOTDIR)
            refuse(QStringLiteral("%1 is not a bundle folder; it is left as it is.").arg(display(name)));
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(display(name)));
    }
    if (::fstat(copy.folder.get(), &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not read %1").arg(display(name)));
    // Taken from the open handle, not the name. As long as `folder` stays open, the system cannot
    // give this inode number to a new folder, which keeps the later comparison meaningful.
    copy.device = st.st_dev;
    copy.inode = st.st_ino;

    const std::optional<QByteArray> answer = parseInChild(reader, readInformation(copy.folder.get(), name));
    if (!answer)
        refuse(QStringLiteral("The information of %1 cannot be read: Info.plist is not a property list that can be read.")
                   .arg(display(name)));
    // Each string ends in a NUL, so "a", NUL, "7", NUL splits into "a", "7" and an empty third
    // part. A NUL inside a string makes more parts and is refused.
    const QList<QByteArray> fields = answer->split('\0');
    if (fields.size() != 3)
        refuse(QStringLiteral("The information of %1 cannot be read.").arg(display(name)));
    copy.identifier = QString::fromUtf8(fields[0]);
    copy.version = QString::fromUtf8(fields[1]);
    return copy;
}

// A name that is gone or cannot be examined counts as a different copy. After the swap, `parent`
// is the staging folder, where the old copy then stands.
bool isSameCopy(int parent, const std::string &name, const InstalledCopy &copy)
{
    struct stat st {};
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == copy.device
        && st.st_ino == copy.inode;
}
