#include "kit/download/releaseverification.h"
#include "kit/run/installererror.h"
#include "kit/run/installfailure.h"

#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

#include <variant>

namespace {

// A small signed "image" and its release, signed with a key made for the test.
class ReleaseVerificationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        crypto_sign_keypair(otherPublicKey, otherSecretKey);
        image = dir.filePath(QStringLiteral("Corvane-2.0.dmg"));
        write(content);
        release = {QStringLiteral("2.0"), std::nullopt, QUrl(QStringLiteral("https://h/Corvane-2.0.dmg")),
                   sign(content, secretKey), content.size()};
    }

    void write(const QByteArray &bytes)
    {
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    static QString sign(const QByteArray &message, const unsigned char *key)
    {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>(message.constData()),
                             message.size(), key);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(signature), sizeof signature).toBase64());
    }

    QByteArray key() const { return QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey); }

    // What the check ends with: nothing, the failure, or the error's sentence.
    std::variant<std::monostate, InstallFailure, QString> outcome(const AppcastRelease &candidate)
    {
        try {
            runTask(verifyDownloadedRelease(image, candidate, key()));
            return {};
        } catch (const InstallFailure &failure) {
            return failure;
        } catch (const InstallerError &error) {
            return error.description();
        }
    }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char otherPublicKey[crypto_sign_PUBLICKEYBYTES], otherSecretKey[crypto_sign_SECRETKEYBYTES];
    QTemporaryDir dir;
    QString image;
    QByteArray content = QByteArray(70000, 'c');
    AppcastRelease release;
};

TEST_F(ReleaseVerificationTest, ASignedImageOfTheAnnouncedSizePasses)
{
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome(release)));
    AppcastRelease withoutLength = release;
    withoutLength.length.reset();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome(withoutLength)));
}

TEST_F(ReleaseVerificationTest, AnythingElseIsRefused)
{
    struct Row {
        const char *name;
        std::function<void(AppcastRelease &)> change;
        const char *reason; // nullptr: an incomplete download
    };
    const Row rows[] = {
        {"a flipped byte", [this](AppcastRelease &) { QByteArray c = content; c[100] = 'x'; write(c); },
         "its signature does not match"},
        {"another key's signature", [this](AppcastRelease &r) { r.edSignature = sign(content, otherSecretKey); },
         "its signature does not match"},
        {"no signature", [](AppcastRelease &r) { r.edSignature.reset(); }, "the release carries no signature"},
        {"not base64", [](AppcastRelease &r) { r.edSignature = QStringLiteral("not*base64!"); }, "its signature is malformed"},
        {"too short", [](AppcastRelease &r) { r.edSignature = QStringLiteral("AAAA"); }, "its signature is malformed"},
        {"empty", [](AppcastRelease &r) { r.edSignature = QString(); }, "its signature is malformed"},
        {"a shorter file than announced", [this](AppcastRelease &) { write(content.left(69999)); }, nullptr},
        {"a longer length announced", [](AppcastRelease &r) { *r.length += 1; }, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(content);
        AppcastRelease candidate = release;
        row.change(candidate);
        const auto result = outcome(candidate);
        if (!row.reason) {
            ASSERT_TRUE(std::holds_alternative<InstallFailure>(result));
            EXPECT_EQ(std::get<InstallFailure>(result), InstallFailure::downloadFailed());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result),
                  image + QStringLiteral(" could not be verified as coming from the publisher of Corvane: ")
                      + QLatin1String(row.reason) + QLatin1Char('.'));
    }
}

TEST_F(ReleaseVerificationTest, AMissingFileIsAPlatformError)
{
    QFile::remove(image);
    EXPECT_PLATFORM_ERROR(runTask(verifyDownloadedRelease(image, release, key())),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

} // namespace
