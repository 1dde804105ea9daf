/*
 * Looks for application bundles with a given identifier in a set of root folders and in the plain
 * folders directly inside them. Each candidate is matched by its ".app" name first, so the
 * property list is read just for those.
 */
#include "platform/applications.h"

#include "platform/bundle.h"

#include <QDir>

namespace {

QStringList visibleFolders(const QString &folder)
{
    // QDir leaves hidden entries out unless asked, and NoSymLinks keeps the search inside
    // the folder.
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
}

bool hasIdentifier(const QString &bundle, const QString &identifier)
{
    // A bundle without a readable identifier gives an empty optional, which equals no string.
    return Bundle::identifier(bundle) == identifier;
}

bool isBundleName(const QString &name)
{
    return name.endsWith(QLatin1String(".app"));
}

} // namespace

namespace Applications {

QStringList searchRoots()
{
    return {QStringLiteral("/Applications"), QDir::cleanPath(QDir::homePath() + QLatin1String("/Applications"))};
}

QStringList bundlesWithIdentifier(const QString &bundleIdentifier, const QStringList &roots)
{
    QStringList found;
    for (const QString &root : roots) {
        const QString top = QDir::cleanPath(root);
        // Plain folders wait here until the root's own bundles are done, so those come first in
        // the result.
        QStringList below;
        for (const QString &name : visibleFolders(top)) {
            const QString path = top + QLatin1Char('/') + name;
            if (!isBundleName(name))
                below.append(path);
            else if (hasIdentifier(path, bundleIdentifier))
                found.append(path);
        }
        // The search stops at this level: root/Tools/X.app is found, root/Tools/More/X.app is not.
        for (const QString &folder : std::as_const(below)) {
            for (const QString &name : visibleFolders(folder)) {
                const QString path = folder + QLatin1Char('/') + name;
                if (isBundleName(name) && hasIdentifier(path, bundleIdentifier))
                    found.append(path);
            }
        }
    }
    return found;
}

} // namespace Applications
