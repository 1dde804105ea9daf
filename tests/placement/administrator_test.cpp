#include "kit/placement/placement.h"
#include "kit/run/installererror.h"
#include "kit/run/installfailure.h"
#include "platform/applescriptrunner.h"

#include "tests/placement/bundles.h"
#include "tests/support/matchers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Bundles::entries;
using Bundles::snapshot;

TEST(AdministratorScript, QuotesEveryPathAsOneShellWordAndTheStatementAsAppleScript)
{
    EXPECT_EQ(shellQuoted(QStringLiteral("/Users/o'brien/Applications")), QStringLiteral("'/Users/o'\\''brien/Applications'"));
    EXPECT_EQ(shellQuoted(QStringLiteral("")), QStringLiteral("''"));
    EXPECT_EQ(appleScriptQuoted(QStringLiteral("a\\\"b")), QStringLiteral("\"a\\\\\\\"b\""));
    EXPECT_EQ(appleScriptQuoted(QStringLiteral("it\u2019s")), QStringLiteral("\"it\u2019s\""));
}

TEST(AdministratorScript, CommandsForAReplacementAndAFreshInstall)
{
    const QString src = QStringLiteral("/tmp/work/Corvane.app");
    const QString dst = QStringLiteral("/Applications/Corvane.app");
    EXPECT_EQ(administratorScript(src, dst, true, QStringLiteral("/usr/bin/ditto")),
              QStringLiteral(
                  "/bin/rm -rf '/Applications/.Corvane-installing.app' '/Applications/Corvane (previous).app' || exit 1; "
                  "if ! /usr/bin/ditto '/tmp/work/Corvane.app' '/Applications/.Corvane-installing.app'; then "
                  "/bin/rm -rf '/Applications/.Corvane-installing.app'; exit 1; fi; "
                  "if ! /bin/mv '/Applications/Corvane.app' '/Applications/Corvane (previous).app'; then "
                  "/bin/rm -rf '/Applications/.Corvane-installing.app'; exit 1; fi; "
                  "if /bin/mv '/Applications/.Corvane-installing.app' '/Applications/Corvane.app'; then "
                  "/bin/rm -rf '/Applications/Corvane (previous).app'; else "
                  "/bin/mv '/Applications/Corvane (previous).app' '/Applications/Corvane.app'; "
                  "/bin/rm -rf '/Applications/.Corvane-installing.app'; exit 1; fi"));
    EXPECT_EQ(administratorScript(src, dst, false, QStringLiteral("/usr/bin/ditto")),
              QStringLiteral(
                  "/bin/rm -rf '/Applications/.Corvane-installing.app' || exit 1; "
                  "if ! /usr/bin/ditto '/tmp/work/Corvane.app' '/Applications/.Corvane-installing.app'; then "
                  "/bin/rm -rf '/Applications/.Corvane-installing.app'; exit 1; fi; "
                  "if [ ! -e '/Applications/Corvane.app' ] && [ ! -L '/Applications/Corvane.app' ] && "
                  "/bin/mv '/Applications/.Corvane-installing.app' '/Applications/Corvane.app'; then :; else "
                  "/bin/rm -rf '/Applications/.Corvane-installing.app'; exit 1; fi"));
    // A copy tool whose path is not one plain word is quoted like the paths.
    EXPECT_TRUE(administratorScript(src, dst, false, QStringLiteral("/opt/my tools/ditto"))
                    .contains(QStringLiteral("if ! '/opt/my tools/ditto' '/tmp/work/Corvane.app' ")));
    EXPECT_EQ(administratorStatement(QStringLiteral("/bin/rm -rf '/a \"b\" \\c'")),
              QStringLiteral("do shell script \"/bin/rm -rf '/a \\\"b\\\" \\\\c'\" with prompt \"Install Corvane needs an "
                             "administrator\u2019s password to put Corvane in Applications.\" with administrator privileges"));
}

// The real script through the real helper and /bin/sh, run directly with the test's rights.
class AdministratorPlacementRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!QFileInfo(AppleScriptRunner::helperPath()).isExecutable())
            GTEST_SKIP() << "the administrator helper is not built";
        if (!QFileInfo(InstallLocationConfig::copyToolPath()).isExecutable())
            GTEST_SKIP() << "the copy tool is not built";
        Bundles::makeCorvane(source(), QStringLiteral("2"));
        newCopy = snapshot(source());
        QTemporaryDir scratch;
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("Corvane.app")), QStringLiteral("1"));
        oldCopy = snapshot(scratch.filePath(QStringLiteral("Corvane.app")));
        QDir().mkpath(folder());
    }

    QString folder() const { return root.filePath(QStringLiteral("Applications")); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }
    QString in(const char *name) const { return folder() + QLatin1Char('/') + QLatin1String(name); }
    QString source() const { return root.filePath(QStringLiteral("work/Corvane.app")); }

    static void runDirectly(const QString &source) { AppleScriptRunner::execute(source, {AppleScriptRunner::helperPath()}); }

    QTemporaryDir root;
    QMap<QString, QByteArray> oldCopy;
    QMap<QString, QByteArray> newCopy;
};

TEST_F(AdministratorPlacementRun, ReplacesTheCopyAndDeletesTheOldOne)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    Bundles::makeCorvane(in("Corvane (previous).app"), QStringLiteral("0"));
    Bundles::makeCorvane(in(".Corvane-installing.app"), QStringLiteral("0"));

    placeAsAdministrator(source(), target(), true, &runDirectly);

    EXPECT_EQ(snapshot(target()), newCopy);
    EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
    EXPECT_EQ(snapshot(source()), newCopy); // copied, not moved
}

TEST_F(AdministratorPlacementRun, InstallsWhereNothingWasAndLeavesAStaleBackupAlone)
{
    Bundles::makeCorvane(in("Corvane (previous).app"), QStringLiteral("0"));
    Bundles::makeCorvane(in(".Corvane-installing.app"), QStringLiteral("0"));

    placeAsAdministrator(source(), target(), false, &runDirectly);

    EXPECT_EQ(snapshot(target()), newCopy);
    EXPECT_EQ(entries(folder()), (QStringList{QStringLiteral("Corvane (previous).app"), QStringLiteral("Corvane.app")}));
    EXPECT_EQ(snapshot(source()), newCopy);
}

TEST_F(AdministratorPlacementRun, FailuresLeaveTheDestinationAsItWas)
{
    struct Row {
        const char *name;
        bool replacing;
        QString copyTool;       // /bin/true "copies" nothing, so the final move has nothing to move
        bool missingSource;
        bool danglingLinkAtTarget; // appeared between the check and the script
    };
    const Row rows[] = {
        {"final move fails, old copy put back", true, QStringLiteral("/bin/true"), false, false},
        {"copy fails", true, InstallLocationConfig::copyToolPath(), true, false},
        {"something appeared at the target", false, InstallLocationConfig::copyToolPath(), false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (row.replacing)
            Bundles::makeCorvane(target(), QStringLiteral("1"));
        if (row.danglingLinkAtTarget)
            QFile::link(root.filePath(QStringLiteral("gone")), target());
        const QString bundle = row.missingSource ? root.filePath(QStringLiteral("missing/Corvane.app")) : source();
        const auto before = snapshot(folder());

        try {
            placeAsAdministrator(bundle, target(), row.replacing, &runDirectly, row.copyTool);
            ADD_FAILURE() << "expected a failure";
        } catch (const InstallerError &e) {
            EXPECT_TRUE(e.description().startsWith(QStringLiteral("Placing Corvane as an administrator failed: ")))
                << e.description().toStdString();
        }
        EXPECT_EQ(snapshot(folder()), before);
        if (row.replacing) {
            EXPECT_EQ(snapshot(target()), oldCopy);
        }
        EXPECT_EQ(snapshot(source()), newCopy);
    }
}

TEST_F(AdministratorPlacementRun, ADismissedPromptIsTheCancelledFailureAndChangesNothing)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    const auto before = snapshot(root.path());
    const ScriptRunner dismissed = [](const QString &source) {
        AppleScriptRunner::execute(source, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit 126")});
    };
    try {
        placeAsAdministrator(source(), target(), true, dismissed);
        ADD_FAILURE() << "expected the cancelled failure";
    } catch (const InstallFailure &failure) {
        EXPECT_THAT(failure, IsFailure(InstallFailure::Case::passwordCancelled));
    }
    EXPECT_EQ(snapshot(root.path()), before);
}

TEST_F(AdministratorPlacementRun, HostileNamesLandExactlyWhereTheyShouldAndRunNothing)
{
    const QString canary = root.filePath(QStringLiteral("canary"));
    qputenv("CANARY", QFile::encodeName(canary));
    const char *const names[] = {
        "it's",
        "say \"hi\"",
        "back\\slash and \\\" and trailing\\",
        "two  spaces\tand a tab",
        "$(touch \"$CANARY\")",
        "`touch \"$CANARY\"`",
        "; touch \"$CANARY\";",
        "'; touch \"$CANARY\"; '",
        "\"; touch \\\"$CANARY\\\"; \"",
        "line\nbreak",
        "-rf",
        "--",
        "${CANARY} $CANARY * ?",
    };
    for (const char *name : names) {
        const QString hostile = QString::fromUtf8(name);
        SCOPED_TRACE(name);
        for (const bool replacing : {false, true}) {
            const QString folderPath = root.filePath(QStringLiteral("Apps ") + hostile);
            QDir(folderPath).removeRecursively();
            QDir().mkpath(folderPath);
            // The copy lives under the hostile name too, as a newest copy may.
            const QString destination = folderPath + QLatin1Char('/') + hostile + QStringLiteral(".app");
            const QString bundle = root.filePath(QStringLiteral("work ") + hostile + QStringLiteral("/Corvane.app"));
            Bundles::makeCorvane(bundle, QStringLiteral("2"));
            if (replacing)
                Bundles::makeCorvane(destination, QStringLiteral("1"));

            placeAsAdministrator(bundle, destination, replacing, &runDirectly);

            EXPECT_EQ(snapshot(destination), newCopy);
            EXPECT_EQ(entries(folderPath), QStringList{hostile + QStringLiteral(".app")});
            EXPECT_EQ(snapshot(bundle), newCopy);
        }
    }
    EXPECT_FALSE(QFileInfo::exists(canary));
    qunsetenv("CANARY");
    // Nothing else appeared beside the test's own folders.
    for (const QString &entry : entries(root.path()))
        EXPECT_TRUE(entry.startsWith(QLatin1String("Apps ")) || entry.startsWith(QLatin1String("work ")) || entry == QLatin1String("work") || entry == QLatin1String("Applications"))
            << entry.toStdString();
}

} // namespace
