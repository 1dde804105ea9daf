/*
 * Tests how the installer detaches the disk image it runs from once it has exited. The script from
 * detachScript() is checked as text and by running it with a recording tool; isDiskImageVolume()
 * is checked against lists of mounts. OwnImageTest then joins the two through a context whose
 * mounts and launcher are faked, so it sees what would be started without starting it. The last
 * test uses a real image and a real process, and shows that the detach waits for that process to
 * end.
 */
#include "tests/support/diskimages.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include "kit/system/commandrunner.h"
#include "kit/system/owndiskimage.h"
#include "platform/volume.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DetachScript, IsTheFixedScriptWithTheToolAsOneShellWord)
{
    const QString script = detachScript(QStringLiteral("/usr/bin/hdiutil"));
    EXPECT_EQ(script, QStringLiteral("while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.2; done; "
                                     "/usr/bin/hdiutil detach \"$2\" -quiet"));
    EXPECT_EQ(script.size(), 97);

    // An installer inside a volume named with blanks and shell characters: the script still
    // runs exactly that tool, with the volume as one argument.
    QTemporaryDir temp;
    // The apostrophe would end a simple single-quoted word, and an unquoted $(touch injected)
    // would be run by the shell. Both must reach the shell as plain parts of the path.
    const QString toolFolder = temp.filePath(QStringLiteral("Install Corvane/it's $(touch injected)"));
    ASSERT_TRUE(QDir().mkpath(toolFolder));
    const QString tool = toolFolder + QStringLiteral("/hdiutil");
    const QString record = temp.filePath(QStringLiteral("arguments"));
    QFile file(tool);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Stands in for the tool and writes each argument on a line of its own, so an argument split
    // at a blank would show as two lines.
    file.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // A process that has ended and been reaped.
    QProcess gone;
    gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(gone.waitForStarted());
    // Read while the process runs, because QProcess forgets the number once it has finished.
    const qint64 gonePid = gone.processId();
    gone.kill();
    // Waiting also reaps the process. An unreaped one still answers kill -0, and the script's loop
    // would not end.
    ASSERT_TRUE(gone.waitForFinished());
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("RECORD"), record);
    shell.setProcessEnvironment(environment);
    // An injected touch would create its file here, where the last check of this test looks for
    // it.
    shell.setWorkingDirectory(temp.path());
    // After -c and the script, "sh" becomes $0, the process number $1 and the volume $2.
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), detachScript(tool), QStringLiteral("sh"),
                                            QString::number(gonePid), QStringLiteral("/Volumes/A B")});
    ASSERT_TRUE(shell.waitForFinished(10000));
    QFile recorded(record);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    EXPECT_EQ(recorded.readAll(), "detach\n/Volumes/A B\n-quiet\n");
    EXPECT_FALSE(QFileInfo::exists(temp.filePath(QStringLiteral("injected"))));
}

// Only the root and the file system type vary between the rows; the other two values stay the
// same.
Volume::MountPoint mountAt(const QString &root, const char *type)
{
    return {root, QString::fromLatin1(type), QStringLiteral("/images/Install Corvane.sqsh"), true};
}

TEST(IsDiskImageVolume, TheTopmostMountAtTheVolumeDecides)
{
    const QString volume = QStringLiteral("/Volumes/Install Corv\u00e9ne");
    // The same visible name with é written as e and U+0301. It differs from volume as a string,
    // yet must be found equal.
    const QString decomposed = QStringLiteral("/Volumes/Install Corve\u0301ne");
    struct Row {
        const char *name;
        QList<Volume::MountPoint> mounts;
        bool expected;
    };
    // Later entries lie on top of earlier ones: squashfuse followed by tmpfs at the same root is
    // no image, since the tmpfs is what a path there reaches.
    const Row rows[] = {
        {"an image at the volume", {mountAt(QStringLiteral("/"), "ext4"), mountAt(volume, "fuse.squashfuse")}, true},
        {"through the low-level driver", {mountAt(volume, "fuse.squashfuse_ll")}, true},
        {"written in another form", {mountAt(decomposed + QStringLiteral("/./"), "fuse.squashfuse")}, true},
        {"an image elsewhere", {mountAt(QStringLiteral("/Volumes/Other"), "fuse.squashfuse")}, false},
        {"another file system", {mountAt(volume, "ext4")}, false},
        {"an image covered by a later mount", {mountAt(volume, "fuse.squashfuse"), mountAt(volume, "tmpfs")}, false},
        {"no mounts", {}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isDiskImageVolume(volume, row.mounts), row.expected);
    }
}

// Everything but the volume lookup faked: the own image is whatever volume holds a temporary
// folder.
class OwnImageTest : public ::testing::Test
{
protected:
    // The volume is looked up for real from the temporary folder, so tests build their mount lists
    // from volume rather than from a fixed path. The process number is only passed along, so no
    // such process has to exist.
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        volume = Volume::volumeRoot(m_temp.path());
        context.bundlePath = m_temp.path();
        context.processId = 4242;
        context.diskImageTool = QStringLiteral("/tools/hdiutil");
        // Records a launch as program, working directory, then the arguments; the expected list
        // below follows that order.
        context.startDetached = [this](const QString &program, const QStringList &arguments, const QString &directory) {
            launches.append(QStringList{program, directory} + arguments);
        };
    }

    void mounted(const QList<Volume::MountPoint> &mounts)
    {
        // Captured by value, because the list passed in is a temporary that is gone when the
        // context asks for it.
        context.mountPoints = [mounts] { return mounts; };
    }

    QTemporaryDir m_temp;
    QString volume;
    OwnImageContext context;
    QList<QStringList> launches;
};

TEST_F(OwnImageTest, StartsTheScriptWithFiveArgumentsWhenRunningFromAnImage)
{
    mounted({mountAt(volume, "fuse.squashfuse")});
    runTask(detachOwnDiskImageAfterExit(context));

    ASSERT_EQ(launches.size(), 1);
    // The working directory is "/" and not the volume, since a process standing inside a mounted
    // volume keeps it busy.
    EXPECT_EQ(launches[0], QStringList({"/bin/sh", "/", "-c", detachScript("/tools/hdiutil"), "sh", "4242", volume}));
}

TEST_F(OwnImageTest, StartsNothingElsewhere)
{
    // Neither half is enough alone: an image mounted elsewhere, and the own volume with another
    // file system type.
    mounted({mountAt(QStringLiteral("/Volumes/Other"), "fuse.squashfuse"), mountAt(volume, "ext4")});
    runTask(detachOwnDiskImageAfterExit(context));
    EXPECT_TRUE(launches.isEmpty());
}

TEST_F(OwnImageTest, FailsWhenTheVolumeCannotBeFoundAndStartsNothing)
{
    mounted({mountAt(volume, "fuse.squashfuse")});
    // The mounts would qualify, so the error can only come from looking up the volume of a path
    // that does not exist.
    context.bundlePath = m_temp.filePath(QStringLiteral("missing/Install Corvane.app"));
    EXPECT_THROW(runTask(detachOwnDiskImageAfterExit(context)), PlatformError);
    EXPECT_TRUE(launches.isEmpty());
}

TEST(OwnImageDetach, DetachesARealImageOnceTheProcessHasExited)
{
    QTemporaryDir temp;
    const QString content = temp.filePath(QStringLiteral("content"));
    ASSERT_TRUE(QDir().mkpath(content + QStringLiteral("/Install Corvane.app/Contents")));
    const QString imagePath = temp.filePath(QStringLiteral("Install Corvane.sqsh"));
    ASSERT_TRUE(makeSquashfsImage(content, imagePath));
    const QString mount = temp.filePath(QStringLiteral("Install Corvane"));
    ASSERT_TRUE(QDir().mkpath(mount));
    MountGuard guard(mount);
    runTask(runCommand(InstallerConfig::diskImageToolPath(),
                       {QStringLiteral("attach"), QStringLiteral("-nobrowse"), QStringLiteral("-readonly"),
                        QStringLiteral("-noautoopen"), QStringLiteral("-mountpoint"), mount, imagePath}));
    ASSERT_TRUE(isMountPoint(mount));

    // The installer stand-in: a real process that is still running.
    QProcess installer;
    installer.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(installer.waitForStarted());

    // Mounts, tool and launcher keep their defaults here, unlike in OwnImageTest, so the real
    // script is started.
    OwnImageContext context;
    context.bundlePath = mount + QStringLiteral("/Install Corvane.app");
    context.processId = installer.processId();
    runTask(detachOwnDiskImageAfterExit(context));

    // The script polls every 0.2 s, so 600 ms spans about three rounds in which it must find the
    // process alive. The 30 s sleep outlasts this wait.
    EXPECT_FALSE(waitUntil([&] { return !isMountPoint(mount); }, std::chrono::milliseconds(600)))
        << "detached while the process was still running";
    installer.kill();
    // Reaps the process, without which kill -0 would go on succeeding and the image would stay
    // mounted.
    installer.waitForFinished();
    EXPECT_TRUE(waitUntil([&] { return !isMountPoint(mount); }, std::chrono::seconds(10)));
}

} // namespace
