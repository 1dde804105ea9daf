/*
 * Checks unpackApp, which attaches a disk image, copies the bundle out of it, detaches it and then
 * deletes the image file. The first group of tests passes in RecordingTools, which logs each tool
 * call and can fail a chosen one, so order, arguments and error handling are tested without
 * mounting anything. The second group builds real squashfs images and runs the default tools on
 * them. Both share the fixture's work folder, which has to be empty of an earlier "mount" folder
 * before each run, because unpackApp refuses to start when one exists.
 */
#include "tests/support/diskimages.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "kit/system/diskimageunpacking.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using ::testing::StartsWith;
using ::testing::Throws;

void writeFile(const QString &path, const QByteArray &content)
{
    // Missing parent folders are made first, so callers can name a deep path in one step.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT returns from this helper alone; the calling test carries on with the failure
    // recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// The text of a symbolic link, or nothing when `path` is not one.
QByteArray linkText(const QString &path)
{
    // readlink adds no terminating null and returns -1 on failure, so the length is passed on
    // explicitly and raised to 0, which yields an empty array.
    char text[4096];
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
    return QByteArray(text, std::max<ssize_t>(length, 0));
}

// The co_return makes this a coroutine, so an exception thrown in its body is kept in the task and
// reaches whoever awaits it, as the failure of a real tool run would. A null `failure` means
// success with empty output.
QCoro::Task<QByteArray> fakeTool(std::exception_ptr failure)
{
    if (failure)
        std::rethrow_exception(failure);
    co_return QByteArray();
}

// Records every tool call and fails the ones it is told to.
struct RecordingTools {
    struct Call {
        QString tool;
        QStringList arguments;
    };
    // Grows across every tools() object made from this recorder; a test that numbers failures
    // afresh must clear it first.
    QList<Call> calls;
    QMap<int, QString> failures; // call number (from 1) -> InstallerError description
    qint64 freeBytes = 1 << 30;   // on every volume; the bundle takes 1 MiB

    // The callbacks keep a pointer to this recorder, so it must outlive the returned tools.
    // Changing `failures` or `freeBytes` afterwards still takes effect, as both are read at the
    // time of the call.
    UnpackTools tools()
    {
        UnpackTools tools;
        tools.diskImageTool = QStringLiteral("/tools/hdiutil");
        tools.copyTool = QStringLiteral("/tools/ditto");
        tools.run = [this](const QString &tool, const QStringList &arguments) {
            calls.append({tool, arguments});
            // The call has already been appended, so the size is its own number: the first call
            // looks up key 1.
            const auto failure = failures.find(calls.size());
            return fakeTool(failure == failures.end() ? nullptr : std::make_exception_ptr(InstallerError(*failure)));
        };
        tools.room.bytesToCopy = [](const QString &, const QString &) -> qint64 { return 1 << 20; };
        tools.room.availableBytes = [this](const QString &) { return freeBytes; };
        // One root for every folder puts staging and destination on the same volume, so the room
        // needed is a single bundle.
        tools.room.volumeRoot = [](const QString &) { return QStringLiteral("/"); };
        return tools;
    }
};

class UnpackAppTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        // The blank in the name shows that paths reach the tools as whole arguments and are not
        // split.
        work = m_temp.filePath(QStringLiteral("work dir"));
        ASSERT_TRUE(QDir().mkpath(work));
        // Only the path is set here; each test writes or builds the image itself.
        image = work + QStringLiteral("/Corvane 2.0.dmg");
    }

    // Unpacking with `tools`, to run once through gmock's Throws.
    Work unpacking(UnpackTools tools)
    {
        // The tools are moved into the closure, while `image` and `work` are read from the fixture
        // when it runs, so an image written after this call is still found.
        return once([this, tools = std::move(tools)] { runTask(unpackApp(image, work, work, tools)); });
    }

    QTemporaryDir m_temp;
    QString work;
    QString image;
    RecordingTools recorder;
};

TEST_F(UnpackAppTest, AttachesCopiesDetachesAndDeletesTheImage)
{
    writeFile(image, "image");
    const QString bundle = runTask(unpackApp(image, work, work, recorder.tools()));

    EXPECT_EQ(bundle, work + QStringLiteral("/Corvane.app"));
    const QString mount = work + QStringLiteral("/mount");
    // Must be an ASSERT: the lines below index the list and would read past its end if a call were
    // absent.
    ASSERT_EQ(recorder.calls.size(), 3);
    EXPECT_EQ(recorder.calls[0].tool, QStringLiteral("/tools/hdiutil"));
    EXPECT_EQ(recorder.calls[0].arguments,
              QStringList({"attach", "-nobrowse", "-readonly", "-noautoopen", "-mountpoint", mount, image}));
    EXPECT_EQ(recorder.calls[1].tool, QStringLiteral("/tools/ditto"));
    EXPECT_EQ(recorder.calls[1].arguments, QStringList({mount + QStringLiteral("/Corvane.app"), bundle}));
    EXPECT_EQ(recorder.calls[2].tool, QStringLiteral("/tools/hdiutil"));
    EXPECT_EQ(recorder.calls[2].arguments, QStringList({"detach", mount, "-quiet"}));
    // Only the image file goes; the empty mount folder stays behind in the work folder.
    EXPECT_FALSE(QFileInfo::exists(image));
    EXPECT_TRUE(QFileInfo(mount).isDir());
}

TEST_F(UnpackAppTest, TheImageStaysForTheAdministratorOnlyWhenTheUserMayNotWriteTheDestination)
{
    const QString destination = m_temp.filePath(QStringLiteral("Applications"));
    for (const bool writable : {true, false}) {
        SCOPED_TRACE(writable ? "writable" : "not writable");
        // The previous pass left a "mount" folder, and unpackApp would stop at it before running
        // any tool.
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        writeFile(image, "image");
        UnpackTools tools = recorder.tools();
        QStringList asked;
        tools.mayWriteIn = [&](const QString &folder) {
            asked << folder;
            return writable;
        };
        runTask(unpackApp(image, work, destination, tools));
        // The question is asked exactly once, and about the destination rather than the work
        // folder that holds the image.
        EXPECT_EQ(asked, QStringList{destination});
        EXPECT_EQ(QFileInfo::exists(image), !writable);
    }
}

TEST_F(UnpackAppTest, AnImageThatCannotBeDeletedFailsWithThePlatformsError)
{
    writeFile(image, "image");
    UnpackTools tools = recorder.tools();
    // The system's EACCES has to arrive as the Cocoa "no permission to write" code, which the
    // matcher below checks.
    tools.removeItem = [](const QString &path) { throw PlatformError::fromErrno(EACCES, QStringLiteral("Could not remove ") + path); };
    EXPECT_PLATFORM_ERROR(runTask(unpackApp(image, work, work, tools)),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeNoPermission));
    // All three tools have run by the time the deletion fails, so the image is already detached.
    EXPECT_EQ(recorder.calls.size(), 3);
}

TEST_F(UnpackAppTest, ReportsTheFirstFailureAndDetachesOnlyAfterAFailedCopy)
{
    struct Row {
        const char *name;
        QMap<int, QString> failures;
        int expectedCalls;
        QString reported;
    };
    // The keys are call numbers: 1 attach, 2 copy, 3 detach. A failed attach ends after one call
    // because nothing is mounted. In the third row both copy and detach fail, and the copy's error
    // must win because it came first.
    const Row rows[] = {
        {"attach fails", {{1, "attach"}}, 1, "attach"},
        {"copy fails", {{2, "copy"}}, 3, "copy"},
        {"copy and clean-up detach fail", {{2, "copy"}, {3, "detach"}}, 3, "copy"},
        {"detach fails after a good copy", {{3, "detach"}}, 3, "detach"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        writeFile(image, "image");
        // Restarts the numbering, so that key 1 means this row's attach.
        recorder.calls.clear();
        recorder.failures = row.failures;

        EXPECT_THAT(unpacking(recorder.tools()), Throws<InstallerError>(IsInstallerError(row.reported.toStdString())));
        EXPECT_EQ(recorder.calls.size(), row.expectedCalls);
        if (row.expectedCalls == 3) {
            EXPECT_EQ(recorder.calls[2].arguments.first(), QStringLiteral("detach"));
        }
        // The image is deleted only after attach, copy and detach have all succeeded, so it
        // survives each of these failures.
        EXPECT_TRUE(QFileInfo::exists(image));
    }
}

TEST_F(UnpackAppTest, ABundleWithoutRoomIsRefusedBeforeTheCopyAndTheImageDetached)
{
    writeFile(image, "image");
    // One byte short: 1048575 free for a bundle of 1048576.
    recorder.freeBytes = (1 << 20) - 1;
    EXPECT_THAT(unpacking(recorder.tools()), Throws<InstallFailure>(InstallFailure::noSpace()));
    // The second call is the detach, not the copy: room is checked between attaching and copying,
    // and a refusal still has to release the mount.
    ASSERT_EQ(recorder.calls.size(), 2);
    EXPECT_EQ(recorder.calls[0].arguments.first(), QStringLiteral("attach"));
    EXPECT_EQ(recorder.calls[1].arguments.first(), QStringLiteral("detach"));
    EXPECT_FALSE(QFileInfo::exists(work + QStringLiteral("/Corvane.app")));
}

TEST_F(UnpackAppTest, AnExistingMountPointStopsEverythingBeforeAnyTool)
{
    writeFile(image, "image");
    // unpackApp makes the mount folder itself and takes an existing one as an error, even when it
    // is empty.
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("/mount")));
    EXPECT_PLATFORM_ERROR(runTask(unpackApp(image, work, work, recorder.tools())),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists));
    EXPECT_TRUE(recorder.calls.isEmpty());
}

// The real tools on real squashfs images.
class UnpackRealImageTest : public UnpackAppTest
{
protected:
    void SetUp() override
    {
        UnpackAppTest::SetUp();
        content = m_temp.filePath(QStringLiteral("content"));
        const QString contents = content + QStringLiteral("/Corvane.app/Contents");
        writeFile(contents + QStringLiteral("/Info.plist"), "<plist/>");
        // Incompressible, so half of the image is short of what its header announces.
        program = QByteArray(200000, Qt::Uninitialized);
        // Fills whole 32-bit words, 50000 of them for 200000 bytes. A size that is not a multiple
        // of 4 would leave its last bytes uninitialized.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(program.data()), program.size() / 4);
        writeFile(contents + QStringLiteral("/MacOS/Corvane"), program);
        // Links that lead out of the bundle: copied as links, never followed.
        ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), contents + QStringLiteral("/system")));
        // Counted from Contents, five steps up end above the temporary folder, so following the
        // link would copy far more than the bundle.
        ASSERT_TRUE(QFile::link(QStringLiteral("../../../../.."), contents + QStringLiteral("/up")));
    }

    QString content;
    QByteArray program;
};

TEST_F(UnpackRealImageTest, UnpacksTheBundleAndLeavesNothingMounted)
{
    ASSERT_TRUE(makeSquashfsImage(content, image));
    const QString mount = work + QStringLiteral("/mount");
    MountGuard guard(mount);

    const QString bundle = runTask(unpackApp(image, work, work));

    QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    EXPECT_EQ(info.readAll(), "<plist/>");
    QFile copied(bundle + QStringLiteral("/Contents/MacOS/Corvane"));
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch does not print 200000 bytes of noise.
    EXPECT_TRUE(copied.readAll() == program);
    EXPECT_EQ(linkText(bundle + QStringLiteral("/Contents/system")), "/etc");
    EXPECT_EQ(linkText(bundle + QStringLiteral("/Contents/up")), "../../../../..");
    EXPECT_FALSE(isMountPoint(mount));
    EXPECT_TRUE(QDir(mount).isEmpty());
    // The listing includes hidden entries, so it also proves that the image is gone and that no
    // temporary file was left.
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"Corvane.app", "mount"}));
}

TEST_F(UnpackRealImageTest, BadImagesFailWithTheToolsErrorAndLeaveNothingMounted)
{
    const QString mount = work + QStringLiteral("/mount");
    // The expected text starts with the whole command line, then the exit status, then the tool's
    // own message. Passing both paths to one arg() call keeps a "%2" inside the first path from
    // being replaced.
    const QString attachLine = InstallerConfig::diskImageToolPath()
        + QStringLiteral(" attach -nobrowse -readonly -noautoopen -mountpoint %1 %2 exited with status 1: "
                         "hdiutil: attach failed - ")
              .arg(mount, image);
    const QString copyLine = InstallerConfig::copyToolPath()
        + QStringLiteral(" %1/Corvane.app %2/Corvane.app exited with status 1: ditto: ").arg(mount, work);

    const QString otherContent = m_temp.filePath(QStringLiteral("other"));
    writeFile(otherContent + QStringLiteral("/Other.app/Contents/Info.plist"), "<plist/>");
    // Compressible, so damage to its blocks shows when they are read.
    const QString textContent = m_temp.filePath(QStringLiteral("text"));
    // 23 bytes repeated 40000 times make 920000 bytes of highly repetitive text.
    writeFile(textContent + QStringLiteral("/Corvane.app/Contents/Resources/notes.txt"),
              QByteArray("Corvane release notes. ").repeated(40000));

    struct Row {
        const char *name;
        // Runs inside the loop, after the work folder has been emptied; an image built any earlier
        // would be deleted with it.
        std::function<void()> makeImage;
        QString descriptionStart;
    };
    // The first two images fail while attaching. The last two attach without error and fail in the
    // copy, so they also test the detach that follows a failed copy.
    const Row rows[] = {
        {"not an image", [&] { writeFile(image, QByteArray(8192, 'z')); }, attachLine},
        {"truncated image",
         [&] {
             ASSERT_TRUE(makeSquashfsImage(content, image));
             QFile(image).resize(QFileInfo(image).size() / 2);
         },
         attachLine},
        {"image without the bundle", [&] { ASSERT_TRUE(makeSquashfsImage(otherContent, image)); }, copyLine},
        {"damaged data in a whole image",
         [&] {
             ASSERT_TRUE(makeSquashfsImage(textContent, image));
             QFile damaged(image);
             ASSERT_TRUE(damaged.open(QIODevice::ReadWrite));
             // Bytes 200 to 1699 are overwritten. The header stays whole, so the image still
             // mounts and the damage appears when the file is read.
             damaged.seek(200); // past the 96-byte header, inside the first data block
             damaged.write(QByteArray(1500, '\xff'));
         },
         copyLine},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QDir(work).removeRecursively();
        QDir().mkpath(work);
        row.makeImage();
        MountGuard guard(mount);

        // Default-constructed tools run the real programs instead of the recorder's.
        EXPECT_THAT(unpacking(UnpackTools{}),
                    Throws<InstallerError>(IsInstallerError(StartsWith(row.descriptionStart.toStdString()))));
        EXPECT_FALSE(isMountPoint(mount));
        EXPECT_TRUE(QFileInfo::exists(image));
    }
}

} // namespace
