/*
 * Checks what the placer program reports when its user lacks rights, and that the polkit policy
 * file agrees with the code behind it. The fixture needs root: root makes a temporary tree, then
 * starts the placer through setpriv under the ids of "nobody", and runChild turns the finished
 * process into an Outcome to compare. The policy test needs no rights and starts nothing; it reads
 * the XML and compares prompt and program path with what AdministratorHelper and
 * administratorPrompt give.
 */
#include "kit/placement/placement.h"
#include "platform/administratorhelper.h"

#include "tests/support/textmatchers.h"
#include "tests/placement/bundles.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The placement run by a user who may not write the applications folder, in a child
// process, so the permission failures are real. (The administrator path behind them runs
// through real polkit and pkexec in the end-to-end administrator scenario.)
namespace {

using ::testing::StartsWith;
using Bundles::entries;

// A status of -1 stands for no exit code at all, so it can't be confused with the placer's own 0,
// 1 and 2.
struct Outcome {
    int status = -1;
    QString output; // the placer's one line
    QString errors;
};

Outcome runChild(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    // On giving up, the child is killed and then waited for, so no process outlives the test.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QString(), QStringLiteral("timed out")};
    }
    // After a crash or a signal exitCode() means nothing, hence -1 instead.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

class AsAnotherUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to run the placement as another user";
        const struct passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            GTEST_SKIP() << "there is no user \"nobody\"";
        // getpwnam returns storage that a later lookup may overwrite, so both ids are copied out
        // here.
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        // Everyone may look in; only root may write the applications folder.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        QDir().mkpath(folder());
    }

    QStringList asUser(const QStringList &command) const
    {
        // Without --clear-groups the child would keep root's supplementary groups, and a folder
        // open to one of them would still let it in.
        return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                           QStringLiteral("--clear-groups")}
            + command;
    }

    QString folder() const { return root.filePath(QStringLiteral("Applications")); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }

    QTemporaryDir root;
    uid_t uid = 0;
    gid_t gid = 0;
};

TEST_F(AsAnotherUser, ADestinationThatCannotBeExaminedIsThePlatformsError)
{
    // The bundle is made first; mode 0700 then shuts everyone but root out of the folder, so
    // looking up the target inside it fails with EACCES, the 13 expected below.
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    const Outcome outcome = runChild(QStringLiteral("setpriv"),
                                     asUser({QStringLiteral(PLACER_PROGRAM), QStringLiteral("check"), target()}));
    // The placer exits with 1 for an error it caught and 2 for wrong usage, so this also shows the
    // arguments were understood.
    EXPECT_EQ(outcome.status, 1) << outcome.errors.toStdString();
    EXPECT_THAT(outcome.output, Text(StartsWith("platform-error: NSCocoaErrorDomain 257/NSPOSIXErrorDomain 13: ")));
}

TEST(PolkitAction, ShowsThePromptAndStartsOnlyTheHelper)
{
    QFile file(QStringLiteral(POLKIT_POLICY));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    QStringList messages;
    QString program;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The translations carry xml:lang; the untranslated message is the prompt itself.
        if (xml.name() == QLatin1String("message") && !xml.attributes().hasAttribute(QLatin1String("xml:lang")))
            messages.append(xml.readElementText());
        else if (xml.name() == QLatin1String("annotate")
                 && xml.attributes().value(QLatin1String("key")) == QLatin1String("org.freedesktop.policykit.exec.path"))
            program = xml.readElementText();
    }
    // The loop ends on malformed XML too, because atEnd() is then true; only this check tells a
    // broken policy from one read to its end.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // Comparing whole lists also fails on a second untranslated message, not just on a wrong one.
    EXPECT_EQ(messages, QStringList{administratorPrompt()});
    EXPECT_EQ(program, AdministratorHelper::helperPath());
}

} // namespace
