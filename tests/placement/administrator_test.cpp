/*
 * Checks how a release image is placed with administrator rights, without real elevation.
 * placeAsAdministrator turns an image, a destination and a flag into an AdministratorRequest and
 * passes it to the runner it is given, so a test can supply a runner that records the request, or
 * one that calls AdministratorHelper::run with a shell script as the elevation command. In the
 * second case exit statuses and output decide which failure comes out. Two smaller tests cover the
 * image length and the backup name.
 */
#include "kit/config/installerconfig.h"
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/administratorhelper.h"
#include "platform/administratorrequest.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Matcher;
using ::testing::StartsWith;
using ::testing::Throws;

// The "/./" in the path gives the first test something to clean: its request must name
// /home/u/.cache/work/Corvane 3.0.dmg.
const ReleaseImage release{QStringLiteral("/home/u/.cache/work/./Corvane 3.0.dmg"), 123, QStringLiteral("c2ln"),
                           QStringLiteral("3.0")};

TEST(AdministratorPlacement, AsksForTheReleaseAndTheDestinationAndNothingElse)
{
    // The helper takes canonical base64 only; the feed may carry blanks and leave out padding.
    const std::pair<QString, QString> signatures[] = {
        {QStringLiteral("c2ln"), QStringLiteral("c2ln")},
        {QStringLiteral(" \n c2lnbg \t"), QStringLiteral("c2lnbg==")},
    };
    for (const auto &[feed, handedOn] : signatures) {
        SCOPED_TRACE(feed.toStdString());
        std::optional<AdministratorRequest> asked;
        // Copies the request out and finishes at once, so nothing is run. The optional is new on
        // each pass, so the request for one signature cannot satisfy the check for the next.
        const AdministratorRunner record = [&](AdministratorRequest request) -> QCoro::Task<> {
            asked = request;
            co_return;
        };
        ReleaseImage signedRelease = release;
        signedRelease.signature = feed;
        // The destination must lose its "Apps/../" detour, while the apostrophe must arrive as it
        // is, with no shell quoting added.
        runTask(placeAsAdministrator(signedRelease, QStringLiteral("/Users/o'brien/Apps/../Apps/Corvane.app"), true, record));
        ASSERT_TRUE(asked);
        EXPECT_EQ(*asked, (AdministratorRequest{QStringLiteral("/home/u/.cache/work/Corvane 3.0.dmg"), 123, handedOn,
                                                InstallerConfig::bundleIdentifier(), QStringLiteral("3.0"),
                                                QStringLiteral("/Users/o'brien/Apps/Corvane.app"), true}));
    }
}

// The elevation a shell script stands in for: pkexec's own statuses, and a helper that says
// it started (the line it writes first) before it refuses.
AdministratorRunner elevatedBy(const char *script)
{
    // With sh -c, the word after the script becomes $0, which lets a script print the started
    // line. It is trimmed because echo adds its own line break.
    const QStringList elevation{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QString::fromUtf8(script),
                                QString::fromLatin1(AdministratorHelperProtocol::startedLine).trimmed()};
    // The list is captured by value because the runner is called after this function has returned.
    return [elevation](AdministratorRequest request) { return AdministratorHelper::run(std::move(request), elevation); };
}

// The helper checks the announced length; a feed that announced none leaves it the signed
// image's own.
TEST(AdministratorPlacement, TheImagesLengthIsTheAnnouncedOneElseItsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("Corvane 3.0.dmg"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(5, 'i'));
    // Closing writes out QFile's buffer; before that, the size on disk could fall short of the 5
    // bytes the second row expects.
    file.close();
    struct Row {
        const char *name;
        QString image;
        std::optional<qint64> announced;
        qint64 length;
    };
    // The announced 123 wins although the file holds 5 bytes, and an image that cannot be found
    // gives 0 rather than an error.
    const Row rows[] = {
        {"announced", image, 123, 123},
        {"not announced", image, std::nullopt, 5},
        {"not announced, the image gone", dir.filePath(QStringLiteral("gone.dmg")), std::nullopt, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReleaseImage::downloaded(row.image, row.announced, QStringLiteral("c2ln"), QStringLiteral("3.0")).length,
                  row.length);
    }
}

TEST(AdministratorPlacement, ADismissedPromptIsTheCancelledFailureAndEveryOtherErrorTheAdministratorsFailure)
{
    struct Row {
        const char *name;
        const char *elevation; // $0 is the line the helper writes first
        Matcher<const Work &> outcome;
    };
    const auto administratorsFailure = [](const char *what) {
        return Throws<InstallerError>(IsInstallerError(
            AllOf(StartsWith("Placing Corvane as an administrator failed: "), HasSubstr(what))));
    };
    // The first and last rows both exit with 126 and differ only in the started line, so that
    // line, not the status alone, decides between cancelled and failed.
    const Row rows[] = {
        {"dismissed", "exit 126", Throws<InstallFailure>(IsFailure(InstallFailure::Case::passwordCancelled))},
        {"not authorised", "exit 127", administratorsFailure("status 127")},
        {"refused", "echo \"$0\"; echo 'place-corvane: refused: the signature' >&2; exit 1",
         administratorsFailure("place-corvane: refused: the signature")},
        // The helper's own 126 is its failure, not a dismissed prompt.
        {"the helper's 126", "echo \"$0\"; exit 126", administratorsFailure("status 126")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const AdministratorRunner runner = elevatedBy(row.elevation);
        const QString target = QStringLiteral("/Applications/Corvane.app");
        EXPECT_THAT(once([&] { runTask(placeAsAdministrator(release, target, false, runner)); }), row.outcome);
    }
}

TEST(AdministratorPlacement, TheBackupNameStepsAsideForADestinationThatCarriesIt)
{
    // The backup name goes in before the extension. When the destination already has that name, a
    // number is added, so the backup and the destination still differ.
    EXPECT_EQ(backupNameFor(QStringLiteral("/Applications/Corvane.app")), QStringLiteral("Corvane (previous).app"));
    EXPECT_EQ(backupNameFor(QStringLiteral("/Applications/Corvane (previous).app")),
              QStringLiteral("Corvane (previous 2).app"));
}

} // namespace
