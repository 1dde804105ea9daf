#include "platform/http/proxymodules.h"

#include "buildsettings.h"

#include <QDir>

#include <cstdlib>

namespace {

constexpr char modulePathVariable[] = "PX_MODULE_PATH";
// Not a folder, so libproxy finds nothing in it; and no setting of the user's own.
constexpr char noModules[] = "/dev/null";

// The variables libproxy's own environment settings read.
constexpr const char *proxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                          "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY"};

bool namesScript(const QByteArray &value)
{
    const QByteArray lower = value.trimmed().toLower();
    return lower.startsWith("pac+") || lower.startsWith("wpad:");
}

bool containsWord(const QByteArray &value, const char *word)
{
    return value.toLower().contains(QByteArray(word).toLower());
}

// The sessions whose settings the desktop modules read; a module that does not apply is never
// asked. Read widely: taking a session for one only costs the time saved.
bool isGnomeSession(const EnvironmentVariable &environment)
{
    return !environment("GNOME_DESKTOP_SESSION_ID").isEmpty() || containsWord(environment("DESKTOP_SESSION"), "gnome")
        || containsWord(environment("XDG_CURRENT_DESKTOP"), "gnome");
}

bool isKdeSession(const EnvironmentVariable &environment)
{
    return !environment("KDE_FULL_SESSION").isEmpty() || containsWord(environment("XDG_CURRENT_DESKTOP"), "kde")
        || containsWord(environment("DESKTOP_SESSION"), "plasma") || containsWord(environment("DESKTOP_SESSION"), "kde");
}

bool mayNameScript(const QString &module, const EnvironmentVariable &environment)
{
    if (module.startsWith(QLatin1String("pacrunner_")))
        return false;
    if (module == QLatin1String("config_gnome3.so"))
        return isGnomeSession(environment);
    if (module == QLatin1String("config_kde.so"))
        return isKdeSession(environment);
    // A module not known here may read anything.
    return true;
}

} // namespace

bool mayNeedConfigurationScript(const EnvironmentVariable &environment, const QStringList &moduleFiles,
                                bool folderRead)
{
    if (!folderRead)
        return true;
    for (const char *name : proxyVariables) {
        if (namesScript(environment(name)))
            return true;
    }
    for (const QString &module : moduleFiles) {
        if (mayNameScript(module, environment))
            return true;
    }
    return false;
}

void leaveOutUnneededProxyModules(const QString &moduleFolder)
{
    if (std::getenv(modulePathVariable))
        return;
    // A folder that is not there, or cannot be read, says nothing: libproxy may look in
    // another (its version is in the folder's name), so it is left to look.
    const QDir folder(moduleFolder);
    const bool folderRead = folder.exists() && folder.isReadable();
    const QStringList modules = folder.entryList(QDir::Files | QDir::NoDotAndDotDot);
    if (!mayNeedConfigurationScript([](const char *name) { return qgetenv(name); }, modules, folderRead))
        ::setenv(modulePathVariable, noModules, 0);
}

void leaveOutUnneededProxyModules()
{
    leaveOutUnneededProxyModules(QStringLiteral(CORVANE_LIBPROXY_MODULE_DIR));
}

void restoreProxyModules()
{
    const char *value = std::getenv(modulePathVariable);
    if (value && qstrcmp(value, noModules) == 0)
        ::unsetenv(modulePathVariable);
}
