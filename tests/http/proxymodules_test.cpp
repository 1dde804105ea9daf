/*
 * Tests the choice to keep libproxy's modules out of the process when no configuration script can
 * apply. A table checks the decision itself, with the environment handed in as a lookup function,
 * and a second test checks its effect on the real PX_MODULE_PATH. Since that variable belongs to
 * the whole process, an override object saves the old values, sets the test's own and puts the old
 * ones back when its block ends.
 */
#include "platform/http/proxymodules.h"

#include <QHash>
#include <QTemporaryDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(ProxyModulesTest, TheScriptRunnerLoadsWhereverAScriptMayApply)
{
    struct Row {
        const char *name;
        QHash<QByteArray, QByteArray> environment;
        QStringList modules;
        // False means the list of modules is unknown, not empty: with the same empty list, a
        // folder that was read gives false and one that was not gives true.
        bool folderRead;
        bool mayNeedScript;
    };
    const QStringList gnomeAndRunner{QStringLiteral("config_gnome3.so"), QStringLiteral("pacrunner_webkit.so")};
    const QStringList kdeAndRunner{QStringLiteral("config_kde.so"), QStringLiteral("pacrunner_webkit.so")};
    // A desktop session counts only together with its own settings module: "gnome" with
    // config_gnome3.so gives true, but with config_kde.so gives false, since nothing could then
    // read a script from that desktop's settings.
    const Row rows[] = {
        {"nothing anywhere", {}, gnomeAndRunner, true, false},
        {"no modules at all", {}, {}, true, false},
        {"a manual proxy in the environment", {{"https_proxy", "http://proxy.example:3128"}}, gnomeAndRunner, true,
         false},
        {"a script in the environment", {{"https_proxy", "pac+http://config.example/proxy.pac"}}, gnomeAndRunner, true,
         true},
        {"discovery in the environment, in capitals", {{"HTTP_PROXY", "WPAD://"}}, gnomeAndRunner, true, true},
        {"a GNOME session", {{"DESKTOP_SESSION", "gnome"}}, gnomeAndRunner, true, true},
        {"GNOME named by the desktop list", {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}, gnomeAndRunner, true, true},
        {"a GNOME session without GNOME's module", {{"DESKTOP_SESSION", "gnome"}}, kdeAndRunner, true, false},
        {"a KDE session", {{"KDE_FULL_SESSION", "true"}}, kdeAndRunner, true, true},
        {"a KDE session without KDE's module", {{"KDE_FULL_SESSION", "true"}}, gnomeAndRunner, true, false},
        {"a module not known here", {}, {QStringLiteral("network_networkmanager.so")}, true, true},
        {"a folder that is not there or cannot be read", {}, {}, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A name missing from the row gives a null QByteArray, just as qgetenv does for a variable
        // that is not set.
        const auto environment = [&row](const char *name) { return row.environment.value(name); };
        EXPECT_EQ(mayNeedConfigurationScript(environment, row.modules, row.folderRead), row.mayNeedScript);
    }
}

// Sets the variables for the test's time and puts back what was there.
class EnvironmentOverride
{
public:
    explicit EnvironmentOverride(const QHash<QByteArray, QByteArray> &values)
    {
        // Each old value is saved before the variable is changed. One that was unset is saved as
        // nullopt, so it can later be told from one set to an empty text.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            m_saved.insert(it.key(), qEnvironmentVariableIsSet(it.key().constData())
                                         ? std::optional<QByteArray>(qgetenv(it.key().constData()))
                                         : std::nullopt);
            // A null value asks for the variable to be removed; an empty but non-null one would
            // still set it.
            if (it.value().isNull())
                qunsetenv(it.key().constData());
            else
                qputenv(it.key().constData(), it.value());
        }
    }
    // This also undoes what the tested calls did to PX_MODULE_PATH, because plainSession() puts
    // that name among the saved ones.
    ~EnvironmentOverride()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }

private:
    QHash<QByteArray, std::optional<QByteArray>> m_saved;
};

// Nothing of a session or a proxy setting, whatever the machine running the tests has.
QHash<QByteArray, QByteArray> plainSession(QHash<QByteArray, QByteArray> values = {})
{
    for (const char *name : {"PX_MODULE_PATH", "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP",
                             "KDE_FULL_SESSION"}) {
        // What the caller gave is kept; the other names get a null value, which
        // EnvironmentOverride turns into an unset variable.
        if (!values.contains(name))
            values.insert(name, QByteArray());
    }
    return values;
}

TEST(ProxyModulesTest, LeftOutOnlyUntilTheFactoryIsMadeAndNeverOverAUsersOwnFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // An empty file will do, as the modules are judged by their file names.
    QFile runner(folder.filePath(QStringLiteral("pacrunner_webkit.so")));
    ASSERT_TRUE(runner.open(QIODevice::WriteOnly));
    runner.close();
    {
        const EnvironmentOverride plain(plainSession());
        leaveOutUnneededProxyModules(folder.path());
        EXPECT_STREQ(std::getenv("PX_MODULE_PATH"), "/dev/null") << "no script can apply: no modules";
        // Called while the override still stands, so the check after it sees the work of this call
        // and not of the destructor.
        restoreProxyModules();
        EXPECT_EQ(std::getenv("PX_MODULE_PATH"), nullptr) << "programs started later see nothing of it";
    }
    {
        const EnvironmentOverride withScript(plainSession({{"https_proxy", "pac+file:///etc/proxy.pac"}}));
        leaveOutUnneededProxyModules(folder.path());
        EXPECT_EQ(std::getenv("PX_MODULE_PATH"), nullptr) << "a script applies: every module";
    }
    {
        const EnvironmentOverride plain(plainSession());
        // This is the case of a folder that cannot be read: a script may apply, so the variable
        // stays unset.
        leaveOutUnneededProxyModules(folder.filePath(QStringLiteral("missing")));
        EXPECT_EQ(std::getenv("PX_MODULE_PATH"), nullptr) << "libproxy may look elsewhere: left to look";
    }
    {
        // Both calls run before the check: neither the leaving out nor the restoring may touch a
        // value the user set.
        const EnvironmentOverride own(plainSession({{"PX_MODULE_PATH", "/opt/proxy-modules"}}));
        leaveOutUnneededProxyModules(folder.path());
        restoreProxyModules();
        EXPECT_STREQ(std::getenv("PX_MODULE_PATH"), "/opt/proxy-modules");
    }
}

} // namespace
