/*
 * Serves settings fixed at build time, plus tool paths worked out from where the running binary
 * lies. Apart from the plain flag, each accessor builds its value in a function-local static on
 * the first call and returns a reference to it, so later calls cost nothing and the value cannot
 * change during a run.
 */
#include "kit/config/installerconfig.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDir>

namespace {

QString toolPath(const char *name)
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/')
                           + QLatin1String(CORVANE_TOOL_DIR_FROM_BINARY) + QLatin1Char('/')
                           + QLatin1String(name));
}

} // namespace

const QUrl &InstallerConfig::appcastURL()
{
    static const QUrl url(QStringLiteral("https://" CORVANE_APPCAST_HOST "/downloads/desktop/appcast.xml"));
    return url;
}

const QString &InstallerConfig::applicationPath()
{
    static const QString path = QStringLiteral("/Applications/Corvane.app");
    return path;
}

const QString &InstallerConfig::bundleIdentifier()
{
    static const QString identifier = QStringLiteral(CORVANE_BUNDLE_IDENTIFIER);
    return identifier;
}

const QByteArray &InstallerConfig::releasePublicKey()
{
    static const QByteArray key = QByteArray::fromBase64(QByteArrayLiteral(CORVANE_RELEASE_PUBLIC_KEY));
    return key;
}

const QString &InstallerConfig::diskImageToolPath()
{
    // Worked out on first use, because the binary's folder is known only once the application
    // object exists.
    static const QString path = toolPath("hdiutil");
    return path;
}

const QString &InstallerConfig::copyToolPath()
{
    static const QString path = toolPath("ditto");
    return path;
}

bool InstallerConfig::feedSignatureRequired()
{
    return CORVANE_FEED_SIGNATURE_REQUIRED;
}
