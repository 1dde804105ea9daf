/*
 * Takes a path apart at its slashes and checks the parts from the end to find the bundle.
 */
#include "platform/linux/executablebundle.h"

#include <QStringList>

std::optional<QString> bundleOfExecutableLink(const QString &path)
{
    // Links to files outside the reader's root do not start with a slash.
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;

    // <bundle>/Contents/MacOS/<program>
    const QStringList parts = path.split(QLatin1Char('/'));
    const qsizetype n = parts.size();
    // The leading slash yields an empty first part, so "/X.app/Contents/MacOS/x" is the shortest
    // match, with five parts.
    if (n < 5 || parts[n - 1].isEmpty() || parts[n - 2] != QLatin1String("MacOS")
        || parts[n - 3] != QLatin1String("Contents") || parts[n - 4].isEmpty())
        return std::nullopt;
    for (const QString &part : parts.mid(1)) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    }
    // Drops the last three parts; the empty first one restores the leading slash.
    return parts.mid(0, n - 3).join(QLatin1Char('/'));
}
