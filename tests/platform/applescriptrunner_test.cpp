#include "platform/applescriptrunner.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using AppleScriptRunner::AdministratorStatement;
namespace ErrorNumber = AppleScriptRunner::ErrorNumber;

// Takes the script as a finished AppleScript literal, with its double quotes and escapes already
// in place; nothing is escaped here.
QString statement(const QString &scriptLiteral)
{
    return QStringLiteral("do shell script %1 with prompt \"Let me in\" with administrator privileges").arg(scriptLiteral);
}

TEST(AppleScriptStatement, DecodesBothLiterals)
{
    // Two layers of escapes: four backslashes in this C++ text are two in the statement and one
    // after decoding. The line break inside the script literal is a real one and must be kept as
    // it is.
    const auto parsed = AppleScriptRunner::parseAdministratorStatement(QStringLiteral(
        "do shell script \"/bin/mv '/a \\\\ b' '/c \\\"d\\\"\n'\" with prompt \"It\u2019s \\\"me\\\"\" with administrator privileges"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->script, QStringLiteral("/bin/mv '/a \\ b' '/c \"d\"\n'"));
    EXPECT_EQ(parsed->prompt, QStringLiteral("It\u2019s \"me\""));
}

TEST(AppleScriptStatement, RefusesEverythingElse)
{
    // The match is exact to the character: a trailing line break, a doubled space or capital
    // letters are enough for a refusal. So is an escape the decoder doesn't know, instead of
    // passing it through.
    const char *const sources[] = {
        "",
        "do shell script \"true\"",
        "do shell script \"true\" with administrator privileges",
        "do shell script \"true\" with prompt \"p\" with administrator privileges -- more",
        "do shell script \"true\" with prompt \"p\" with administrator privileges\n",
        "do shell script \"true\" with prompt \"p\"  with administrator privileges",
        "do shell script \"tr\\ue\" with prompt \"p\" with administrator privileges", // unknown escape
        "do shell script \"true with prompt \"p\" with administrator privileges",    // unbalanced
        "do shell script \"true\" with prompt \"p with administrator privileges",
        "do shell script \"a\" & \"b\" with prompt \"p\" with administrator privileges",
        "tell application \"Finder\" to do shell script \"true\" with prompt \"p\" with administrator privileges",
        "DO SHELL SCRIPT \"true\" with prompt \"p\" with administrator privileges",
    };
    for (const char *source : sources) {
        SCOPED_TRACE(source);
        EXPECT_FALSE(AppleScriptRunner::parseAdministratorStatement(QString::fromUtf8(source)));
    }
}

// The helper run directly, without pkexec: the script runs with the test's own rights.
class AdministratorScriptRun : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    // Takes the place of the pkexec command, so the helper is the program that gets started.
    const QStringList direct{AppleScriptRunner::helperPath()};
    QString marker() const { return dir.filePath(QStringLiteral("ran")); }

    void SetUp() override
    {
        if (!QFileInfo(AppleScriptRunner::helperPath()).isExecutable())
            GTEST_SKIP() << "the helper is not built";
    }
};

TEST_F(AdministratorScriptRun, RunsTheScriptThroughTheHelper)
{
    // The single quotes are for the shell that runs the script and keep the path one word.
    AppleScriptRunner::execute(statement(QStringLiteral("\"touch '%1'\"").arg(marker())), direct);
    EXPECT_TRUE(QFileInfo::exists(marker()));
}

TEST_F(AdministratorScriptRun, AFailingScriptGivesItsStatusAndErrorOutput)
{
    try {
        // Writes to both outputs, so that the description checked below shows only error output is
        // used, without its final line break.
        AppleScriptRunner::execute(statement(QStringLiteral("\"echo out; echo 'it broke' >&2; exit 3\"")), direct);
        // Reached only when execute returned normally, which would mean the script's status 3 was
        // lost.
        ADD_FAILURE() << "expected an error";
    } catch (const PlatformError &e) {
        EXPECT_THAT(e, IsPlatformError(PlatformError::scriptDomain, 3));
        EXPECT_EQ(e.description(), QStringLiteral("it broke"));
    }
}

TEST_F(AdministratorScriptRun, TheScriptsOwnStatusesAreNotTakenForPkexecs)
{
    // 126 from the script is the script's, not a dismissed prompt.
    EXPECT_PLATFORM_ERROR(AppleScriptRunner::execute(statement(QStringLiteral("\"exit 126\"")), direct),
                          IsPlatformError(PlatformError::scriptDomain, 126));
}

TEST_F(AdministratorScriptRun, AnyOtherStatementIsNeverRun)
{
    // The beginning is a valid statement that would create the marker, so a parser content with a
    // matching prefix would be caught by the check on the file.
    const QString source = statement(QStringLiteral("\"touch '%1'\"").arg(marker())) + QStringLiteral(" and more");
    EXPECT_PLATFORM_ERROR(AppleScriptRunner::execute(source, direct),
                          IsPlatformError(PlatformError::scriptDomain, ErrorNumber::notUnderstood));
    EXPECT_FALSE(QFileInfo::exists(marker()));
}

TEST_F(AdministratorScriptRun, WhatTheElevationReportsWithoutStartingTheHelper)
{
    struct Row {
        const char *name;
        QStringList elevation;
        qint64 number;
    };
    // None of these start the helper, so the harmless script "true" never runs. An elevation that
    // ends with 0 still counts as cannotRun, because success must come from the script and not
    // from the program in front of it.
    const Row rows[] = {
        // pkexec's statuses: 126 the prompt was dismissed, 127 not authorised.
        {"dismissed", {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit 126")}, ErrorNumber::userCancelled},
        {"not authorised", {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("exit 127")}, 127},
        {"ended well without the script", {QStringLiteral("/bin/true")}, ErrorNumber::cannotRun},
        {"missing program", {dir.filePath(QStringLiteral("no-pkexec"))}, ErrorNumber::cannotRun},
        {"killed", {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("kill -9 $$")}, ErrorNumber::cannotRun},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(AppleScriptRunner::execute(statement(QStringLiteral("\"true\"")), row.elevation),
                              IsPlatformError(PlatformError::scriptDomain, row.number));
    }
}

} // namespace
