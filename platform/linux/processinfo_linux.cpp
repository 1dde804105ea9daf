/*
 * Describes the running system from uname, the os-release files and the effective user ID; the
 * numeric version is the kernel's, while the distribution's name appears only in the display
 * string.
 */
#include "platform/processinfo.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/utsname.h>
#include <unistd.h>

namespace {

QString kernelRelease()
{
    struct utsname name {};
    if (::uname(&name) != 0)
        return {};
    return QString::fromLocal8Bit(name.release);
}

QString prettyDistributionName()
{
    // The first file holding the key wins; one that cannot be opened or lacks it leads to the
    // next.
    for (const char *path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
                continue;
            // 12 is the length of `PRETTY_NAME=`.
            QString value = line.mid(12);
            if (value.size() >= 2 && (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))))
                value = value.mid(1, value.size() - 2);
            return value;
        }
    }
    return QStringLiteral("Linux");
}

} // namespace

OperatingSystemVersion parseKernelRelease(QStringView release)
{
    // "6.1.0-18-amd64" -> 6.1.0; "6.8" -> 6.8.0
    const QRegularExpression pattern(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"));
    const auto match = pattern.match(release);
    // An empty release, as after a failed uname, ends here too.
    if (!match.hasMatch())
        return {};
    // A group that matched nothing converts to 0, which fills in the last part of "6.8".
    return {match.capturedView(1).toInt(), match.capturedView(2).toInt(), match.capturedView(3).toInt()};
}

OperatingSystemVersion operatingSystemVersion()
{
    return parseKernelRelease(kernelRelease());
}

QString operatingSystemVersionString()
{
    return QStringLiteral("%1 (kernel %2)").arg(prettyDistributionName(), kernelRelease());
}

bool isRunningAsRoot()
{
    return ::geteuid() == 0;
}
