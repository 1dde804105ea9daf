#include "kit/placement/placement.h"
#include "platform/applescriptrunner.h"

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
// process: the permission failure is real, and so is the administrator path behind it.
namespace {

using Bundles::entries;
using Bundles::snapshot;

constexpr int sandboxUnavailable = 77;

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
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {-1, QString(), QStringLiteral("timed out")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

// Hands a tree to another user, as the work directory of that user's run would be.
void give(const QString &path, uid_t uid, gid_t gid)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid), 0);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::lchown(QFile::encodeName(it.next()).constData(), uid, gid), 0);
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
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
        // Everyone may look in; only root may write the applications folder.
        ::chmod(QFile::encodeName(root.path()).constData(), 0755);
        QDir().mkpath(folder());
        Bundles::makeCorvane(source(), QStringLiteral("2"));
        give(QFileInfo(source()).path(), uid, gid);
        newCopy = snapshot(source());
        QTemporaryDir scratch;
        Bundles::makeCorvane(scratch.filePath(QStringLiteral("Corvane.app")), QStringLiteral("1"));
        oldCopy = snapshot(scratch.filePath(QStringLiteral("Corvane.app")));
    }

    QStringList asUser(const QStringList &command) const
    {
        return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                           QStringLiteral("--clear-groups")}
            + command;
    }

    // The placer as that user, with polkit in a sandbox that grants (or not) the action.
    Outcome placeInSandbox(bool grant) const
    {
        QStringList arguments{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral(POLKIT_SANDBOX)};
        if (grant)
            arguments << QStringLiteral("--grant");
        arguments << QStringLiteral(POLKIT_POLICY) << QStringLiteral("nobody") << QStringLiteral("--")
                  << QStringLiteral(PLACER_PROGRAM) << QStringLiteral("place") << source() << target();
        return runChild(QStringLiteral("setpriv"), arguments);
    }

    QString folder() const { return root.filePath(QStringLiteral("Applications")); }
    QString target() const { return folder() + QStringLiteral("/Corvane.app"); }
    QString source() const { return root.filePath(QStringLiteral("work/Corvane.app")); }

    QTemporaryDir root;
    uid_t uid = 0;
    gid_t gid = 0;
    QMap<QString, QByteArray> oldCopy;
    QMap<QString, QByteArray> newCopy;
};

TEST_F(AsAnotherUser, ADestinationThatCannotBeExaminedIsThePlatformsError)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    ::chmod(QFile::encodeName(folder()).constData(), 0700);
    const Outcome outcome = runChild(QStringLiteral("setpriv"),
                                     asUser({QStringLiteral(PLACER_PROGRAM), QStringLiteral("check"), target()}));
    EXPECT_EQ(outcome.status, 1) << outcome.errors.toStdString();
    EXPECT_TRUE(outcome.output.startsWith(
        QStringLiteral("platform-error: NSCocoaErrorDomain 257/NSPOSIXErrorDomain 13: ")))
        << outcome.output.toStdString();
}

TEST_F(AsAnotherUser, MissingPermissionPlacesThroughPkexecAndTheScript)
{
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "replacing" : "fresh");
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        if (replacing)
            Bundles::makeCorvane(target(), QStringLiteral("1"));

        const Outcome outcome = placeInSandbox(true);
        if (outcome.status == sandboxUnavailable)
            GTEST_SKIP() << "polkit cannot run here: " << outcome.errors.toStdString();

        EXPECT_EQ(outcome.output, QStringLiteral("placed")) << outcome.errors.toStdString();
        EXPECT_EQ(snapshot(target()), newCopy);
        EXPECT_EQ(entries(folder()), QStringList{QStringLiteral("Corvane.app")});
        EXPECT_EQ(snapshot(source()), newCopy);
    }
}

TEST_F(AsAnotherUser, WithoutTheRightToTheActionNothingChanges)
{
    Bundles::makeCorvane(target(), QStringLiteral("1"));
    const auto before = snapshot(root.path());

    const Outcome outcome = placeInSandbox(false);
    if (outcome.status == sandboxUnavailable)
        GTEST_SKIP() << "polkit cannot run here: " << outcome.errors.toStdString();

    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.output.startsWith(QStringLiteral("installer-error: Placing Corvane as an administrator failed: ")))
        << outcome.output.toStdString();
    EXPECT_EQ(snapshot(root.path()), before);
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
        if (xml.name() == QLatin1String("message"))
            messages.append(xml.readElementText());
        else if (xml.name() == QLatin1String("annotate")
                 && xml.attributes().value(QLatin1String("key")) == QLatin1String("org.freedesktop.policykit.exec.path"))
            program = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(messages, QStringList{administratorPrompt()});
    EXPECT_EQ(program, AppleScriptRunner::helperPath());
}

} // namespace
