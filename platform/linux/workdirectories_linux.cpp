#include "platform/workdirectories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool processHasEnded(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

namespace WorkDirectories {

QStringList abandoned(const QString &folder)
{
    QStringList result;
    for (const QString &location : locations(folder)) {
        const QStringList names = QDir(location).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QString &name : names) {
            const std::optional<qint64> pid = processOf(name);
            if (!pid || *pid == QCoreApplication::applicationPid() || !processHasEnded(*pid))
                continue;
            const QString path = location + QLatin1Char('/') + name;
            struct stat st {};
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
                continue;
            result << path;
        }
    }
    return result;
}

} // namespace WorkDirectories
