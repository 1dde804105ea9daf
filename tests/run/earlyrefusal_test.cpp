/*
 * Checks that an install which cannot succeed is refused before the image is downloaded, judged by
 * the kind of failure, the number of requests for the image and what is left in the apps folder. A
 * test picks a folder, puts a bundle or a plain file at the target, calls serveImage to publish
 * and sign an image, and then calls install, which feeds these fields to an Installer. That order
 * matters, because install hands out the release that serveImage filled in. Free space comes from
 * a function, so one test names exact numbers while the other asks a small real volume.
 */
#include "kit/config/installerconfig.h"
#include "kit/download/checkedrelease.h"
#include "kit/run/installer.h"
#include "kit/failure/installererror.h"
#include "platform/volume.h"

#include "tests/support/textmatchers.h"
#include "tests/support/httpsservertest.h"
#include "tests/support/runtask.h"
#include "tests/support/samplecorvane/samplebundle.h"
#include "tests/support/scratchmount.h"
#include "tests/support/testsigningkey.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Response = HttpsTestServer::Response;
using Case = InstallFailure::Case;

const QString imagePath = QStringLiteral("/files/Corvane-2.0.dmg");

// Hidden and system entries are listed as well, so a leftover work directory shows up even if its
// name begins with a dot.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A whole run with the real destination check, work directory and download against the test
// server, up to unpacking, which stops it: what a run refuses before the download, and what
// it has asked the server for by then.
class EarlyRefusalTest : public HttpsServerTest
{
protected:
    void SetUp() override
    {
        HttpsServerTest::SetUp();
        ASSERT_TRUE(temp.isValid());
        useFolder(temp.filePath(QStringLiteral("Apps")));
    }

    // Sets apps and target together so that they always belong to each other. A test that moves to
    // another folder has to do so before it puts anything at the target.
    void useFolder(const QString &folder)
    {
        apps = folder;
        target = apps + QStringLiteral("/Corvane.app");
        ASSERT_TRUE(QDir().mkpath(apps));
    }

    void serveImage(qsizetype size)
    {
        // fillRange writes size / 4 numbers of 32 bits, so size has to be a multiple of 4 or the
        // last bytes stay uninitialised. The callers pass 256 KiB and 2 MiB.
        QByteArray image(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(image.data()), size / 4);
        server.route(imagePath, Response::ok(image, "application/octet-stream"));
        // Signature and length come from the very bytes the route serves, so the release is good
        // until a test changes it. It is replaced as a whole, so a change made for one row does
        // not reach the next.
        release = {QStringLiteral("2.0"), std::nullopt, server.url(imagePath),
                   QString::fromLatin1(signer.sign(image).toBase64()), image.size()};
    }

    void installedCopy() { SampleCorvane::makeBundle(target, InstallerConfig::bundleIdentifier()); }

    // Replaces five of the default operations and keeps the rest. The lambdas read release and
    // target only when the run calls them, so both must be set by then.
    std::optional<InstallFailure> install(AvailableBytes availableBytes)
    {
        InstallerOperations ops = InstallerOperations::defaults();
        ops.chooseRelease = [this](const QUrl &, FetchAppcast) -> QCoro::Task<AppcastRelease> { co_return release; };
        ops.listInstalledCopies = [this] { return QList<InstallLocation::Copy>{{target, QStringLiteral("1.0")}}; };
        // Still the real checked download, only with the test's session, key and free space
        // function, so its checks run in their normal order.
        ops.downloadRelease = [this, availableBytes](const AppcastRelease &r, const QString &workDirectory,
                                                     ProgressCallback progress) {
            return downloadCheckedRelease(
                r, workDirectory, std::move(progress), nullptr,
                {.session = trustingSession(), .publicKey = signer.publicKey(), .availableBytes = availableBytes});
        };
        // Getting here means that the checks and the download went through. The co_return after
        // the throw is not reached, but it makes the lambda a coroutine, so the exception travels
        // in the task and does not leave the call itself.
        ops.unpackApp = [](const QString &, const QString &, const QString &) -> QCoro::Task<QString> {
            throw InstallerError(QStringLiteral("stopped here"));
            co_return QString();
        };
        // Unpacking stops every run before this step, so a call is reported as a test failure.
        ops.finish = [](const QString &) -> QCoro::Task<> {
            ADD_FAILURE() << "nothing is opened";
            co_return;
        };
        Installer installer(ops);
        runTask(installer.install());
        return installer.failure();
    }

    // Counts over the server's whole log, so a test with several runs has to compare the count
    // before and after each.
    qsizetype imageRequests() const
    {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [](const HttpsTestServer::Request &request) { return request.path == imagePath; });
    }

    // The public half is passed to the download in install, so images signed here verify without
    // the installer's own release key.
    const TestSigningKey signer;
    QTemporaryDir temp;
    QString apps;
    QString target;
    AppcastRelease release;
};

TEST_F(EarlyRefusalTest, RefusesWhatCannotEndWellBeforeTheImageIsRequested)
{
    // The largest value there is, so free space cannot be what refuses the run.
    constexpr qint64 plenty = std::numeric_limits<qint64>::max();
    const qsizetype size = 256 * 1024;
    enum class Signature { good, none, malformed };
    struct Row {
        const char *name;
        bool plainFileAtTarget;
        Signature signature;
        qint64 available;
        std::optional<Case> failure;
        const char *reportStart; // for a failure with a report
        qsizetype imageRequests;
    };
    // The image has 262144 bytes: 262143 free bytes must be refused and 262144 must do. The last
    // row also gives the zeros above their meaning, as it shows that the same set-up does request
    // the image once when nothing is wrong before the download.
    const Row rows[] = {
        {"a plain file at the target", true, Signature::good, plenty, Case::failed, "Putting Corvane in %1 failed.\n", 0},
        {"an image larger than the free space", false, Signature::good, size - 1, Case::noSpace, nullptr, 0},
        {"a release without a signature", false, Signature::none, plenty, Case::failed,
         "Downloading Corvane failed.\n", 0},
        {"a release whose signature is malformed", false, Signature::malformed, plenty, Case::failed,
         "Downloading Corvane failed.\n", 0},
        {"an image that just fits", false, Signature::good, size, Case::failed, "Unpacking Corvane failed.\n", 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The target is a plain file in one row and a bundle in the next, so each row starts from
        // an empty folder.
        QDir(apps).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(apps));
        if (row.plainFileAtTarget) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("not an application");
        } else {
            installedCopy();
        }
        serveImage(size);
        // serveImage has just stored a good signature, so it can only be removed or spoiled after
        // that call. The malformed one has 8 base64 characters, which hold just 6 bytes.
        if (row.signature == Signature::none)
            release.edSignature.reset();
        else if (row.signature == Signature::malformed)
            release.edSignature = QStringLiteral("c2lnbmVk");
        const qsizetype requestsBefore = imageRequests();

        const std::optional<InstallFailure> failure = install([&](const QString &) { return row.available; });

        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), row.failure);
        // Only rows that expect a report give its beginning. Where the text has no %1, arg returns
        // it unchanged.
        if (row.reportStart) {
            EXPECT_THAT(failure->payload(), Text(StartsWith(QString::fromLatin1(row.reportStart).arg(apps).toStdString())));
        }
        if (row.plainFileAtTarget) {
            EXPECT_THAT(failure->payload(), Text(HasSubstr((target + QStringLiteral(" is not Corvane.")).toStdString())));
        }
        EXPECT_EQ(imageRequests() - requestsBefore, row.imageRequests);
        // This holds for the last row too: after a complete download and a failed unpacking,
        // nothing may be left beside the target.
        EXPECT_EQ(entries(apps), QStringList{QStringLiteral("Corvane.app")}) << "no work directory, nothing written";
    }
}

TEST_F(EarlyRefusalTest, ASmallVolumeIsOutOfSpaceBeforeTheFirstByte)
{
    ScratchMount small(ScratchMount::tmpfs, 1024 * 1024);
    if (!small.isMounted())
        GTEST_SKIP() << small.error().toStdString();
    // Comes before installedCopy, which writes to the target that this call changes.
    useFolder(small.path());
    installedCopy();
    // 2 MiB can never fit on a volume of 1 MiB, however little the bundle takes up.
    serveImage(2 * 1024 * 1024);

    // The real query this time, so the refusal rests on what the mounted volume reports.
    const std::optional<InstallFailure> failure = install(&Volume::availableBytes);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Case::noSpace);
    // This test has a single run, so the count needs no earlier value to compare with.
    EXPECT_EQ(imageRequests(), 0);
    EXPECT_EQ(entries(apps), QStringList{QStringLiteral("Corvane.app")});
}

} // namespace
