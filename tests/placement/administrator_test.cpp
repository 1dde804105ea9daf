#include "kit/config/installerconfig.h"
#include "kit/placement/placement.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/administratorhelper.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ::testing::Matcher;
using ::testing::Throws;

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
        const AdministratorRunner record = [&](AdministratorRequest request) -> QCoro::Task<> {
            asked = request;
            co_return;
        };
        ReleaseImage signedRelease = release;
        signedRelease.signature = feed;
        runTask(placeAsAdministrator(signedRelease, QStringLiteral("/Users/o'brien/Apps/../Apps/Corvane.app"), true, record));
        ASSERT_TRUE(asked);
        EXPECT_EQ(*asked, (AdministratorRequest{QStringLiteral("/home/u/.cache/work/Corvane 3.0.dmg"), 123, handedOn,
                                                InstallerConfig::bundleIdentifier(), QStringLiteral("3.0"),
                                                QStringLiteral("/Users/o'brien/Apps/Corvane.app"), true}));
    }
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
    file.close();
    struct Row {
        const char *name;
        QString image;
        std::optional<qint64> announced;
        qint64 length;
    };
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
        PlatformError error;
        bool cancelled;
    };
    const QString script(PlatformError::scriptDomain);
    const Row rows[] = {
        {"dismissed", PlatformError(script, AdministratorHelper::ErrorNumber::userCancelled, QStringLiteral("User canceled.")), true},
        {"refused", PlatformError(script, 1, QStringLiteral("place-corvane: refused: the signature")), false},
        {"not authorised", PlatformError(script, 127, QStringLiteral("Could not get administrator rights")), false},
        {"-128 of another domain", PlatformError(QString(PlatformError::posixDomain), -128, QStringLiteral("odd")), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const AdministratorRunner failing = [&](AdministratorRequest) -> QCoro::Task<> {
            throw row.error;
            co_return;
        };
        Matcher<const Work &> expected = Throws<InstallFailure>(IsFailure(InstallFailure::Case::passwordCancelled));
        if (!row.cancelled) {
            const QString sentence = QStringLiteral("Placing Corvane as an administrator failed: ") + row.error.report();
            expected = Throws<InstallerError>(IsInstallerError(sentence.toStdString()));
        }
        const Work placing = [&] {
            runTask(placeAsAdministrator(release, QStringLiteral("/Applications/Corvane.app"), false, failing));
        };
        EXPECT_THAT(placing, expected);
    }
}

TEST(AdministratorPlacement, TheBackupNameStepsAsideForADestinationThatCarriesIt)
{
    EXPECT_EQ(backupNameFor(QStringLiteral("/Applications/Corvane.app")), QStringLiteral("Corvane (previous).app"));
    EXPECT_EQ(backupNameFor(QStringLiteral("/Applications/Corvane (previous).app")),
              QStringLiteral("Corvane (previous 2).app"));
}

} // namespace
