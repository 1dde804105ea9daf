#include "kit/download/releaseverification.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/testsigningkey.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

using ::testing::EndsWith;
using ::testing::Throws;

// A small signed "image" and its release, signed with a key made for the test.
class ReleaseVerificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        image = dir.filePath(QStringLiteral("Corvane-2.0.dmg"));
        write(content);
        release = {QStringLiteral("2.0"), std::nullopt, QUrl(QStringLiteral("https://h/Corvane-2.0.dmg")),
                   sign(content, signer), content.size()};
    }

    void write(const QByteArray &bytes)
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // As the feed carries it.
    static QString sign(const QByteArray &message, const TestSigningKey &key)
    {
        return QString::fromLatin1(key.sign(message).toBase64());
    }

    // The check of the image as `candidate`'s, its signature decoded first, to run once
    // through gmock's Throws.
    Work verifying(const AppcastRelease &candidate, std::shared_ptr<FileSignature::Verifier> streamed = nullptr)
    {
        return once([this, candidate, streamed] {
            runTask(verifyDownloadedRelease(image, candidate.length, ReleaseSignature(candidate), signer.publicKey(),
                                            streamed));
        });
    }

    const TestSigningKey signer;
    const TestSigningKey other;
    QTemporaryDir dir;
    QString image;
    QByteArray content = QByteArray(70000, 'c');
    AppcastRelease release;
};

TEST_F(ReleaseVerificationTest, ASignedImageOfTheAnnouncedSizePasses)
{
    EXPECT_NO_THROW(verifying(release)());
    AppcastRelease withoutLength = release;
    withoutLength.length.reset();
    EXPECT_NO_THROW(verifying(withoutLength)());
}

// A signature that is missing or malformed is refused as soon as it is decoded, naming the
// address (nothing is downloaded then); anything else once the image is there, naming it.
TEST_F(ReleaseVerificationTest, AnythingElseIsRefused)
{
    struct Row {
        const char *name;
        std::function<void(AppcastRelease &)> change;
        const char *reason; // nullptr: an incomplete download
        bool beforeTheDownload = false;
    };
    const Row rows[] = {
        {"a flipped byte", [this](AppcastRelease &) { QByteArray c = content; c[100] = 'x'; write(c); },
         "its signature does not match"},
        {"another key's signature", [this](AppcastRelease &r) { r.edSignature = sign(content, other); },
         "its signature does not match"},
        {"no signature", [](AppcastRelease &r) { r.edSignature.reset(); }, "the release carries no signature", true},
        {"not base64", [](AppcastRelease &r) { r.edSignature = QStringLiteral("not*base64!"); },
         "its signature is malformed", true},
        {"too short", [](AppcastRelease &r) { r.edSignature = QStringLiteral("AAAA"); }, "its signature is malformed",
         true},
        {"empty", [](AppcastRelease &r) { r.edSignature = QString(); }, "its signature is malformed", true},
        {"a shorter file than announced", [this](AppcastRelease &) { write(content.left(69999)); }, nullptr},
        {"a longer length announced", [](AppcastRelease &r) { *r.length += 1; }, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(content);
        AppcastRelease candidate = release;
        row.change(candidate);
        if (!row.reason) {
            EXPECT_THAT(verifying(candidate), Throws<InstallFailure>(InstallFailure::downloadFailed()));
            continue;
        }
        const QString refused = row.beforeTheDownload ? candidate.url.toString() : image;
        EXPECT_THAT(verifying(candidate),
                    Throws<InstallerError>(IsInstallerError(
                        (refused + QStringLiteral(" could not be verified as coming from the publisher of Corvane: ")
                         + QLatin1String(row.reason) + QLatin1Char('.'))
                            .toStdString())));
    }
}

// With a check fed as the download wrote: the file is read again only when the check did
// not see as many bytes as the file holds; otherwise the fed bytes decide.
TEST_F(ReleaseVerificationTest, AStreamedCheckDecidesOnlyWhenItCoveredTheWholeFile)
{
    QByteArray changed = content;
    changed[5] = 'x';
    struct Row {
        const char *name;
        QByteArray fed;
        bool passes;
    };
    const Row rows[] = {
        {"fed the file's bytes", content, true},
        {"fed other bytes of the same size: no second read", changed, false},
        {"fed only part: the file is read", content.left(1000), true},
        {"fed nothing: the file is read", QByteArray(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(content);
        const auto verifier = ReleaseSignature(release).startVerifier(signer.publicKey());
        verifier->add(row.fed);
        if (row.passes) {
            EXPECT_NO_THROW(verifying(release, verifier)());
        } else {
            EXPECT_THAT(verifying(release, verifier),
                        Throws<InstallerError>(IsInstallerError(EndsWith("its signature does not match."))));
        }
    }
}

TEST_F(ReleaseVerificationTest, AMissingFileIsAPlatformError)
{
    QFile::remove(image);
    EXPECT_PLATFORM_ERROR(verifying(release)(),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

} // namespace
