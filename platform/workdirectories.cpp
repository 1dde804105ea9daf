/*
 * Lists candidate folders and keeps the naming scheme of work directories in both directions: two
 * functions write a process number into a name, and processOf() reads it back.
 */
#include "platform/workdirectories.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace WorkDirectories {

QStringList locations(const QString &folder)
{
    QStringList result{QDir::cleanPath(folder)};
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty())
        result << QDir::cleanPath(cache);
    result << QStringLiteral("/var/tmp") << QDir::cleanPath(QDir::tempPath());
    // The first of equal entries stays, so the order of preference survives.
    result.removeDuplicates();
    return result;
}

QString nameTemplate(const QString &location, qint64 pid)
{
    return location + QStringLiteral("/.install-corvane-%1-XXXXXX").arg(pid);
}

QString keptNameTemplate(const QString &location, qint64 pid)
{
    return location + QStringLiteral("/.install-corvane-kept-%1-XXXXXX").arg(pid);
}

std::optional<qint64> processOf(const QString &name)
{
    // Must match both templates above: ".install-corvane-kept-412-aB3xY9" gives 412. At most ten
    // digits are accepted, so the conversion cannot overflow.
    const QRegularExpression pattern(
        QStringLiteral("^\\.install-corvane-(?:kept-)?([1-9][0-9]{0,9})-[A-Za-z0-9]{6}$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

} // namespace WorkDirectories
