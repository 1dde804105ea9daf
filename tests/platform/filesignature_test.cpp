#include "platform/filesignature.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

namespace {

class FileSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        crypto_sign_keypair(publicKey, secretKey);
        crypto_sign_keypair(otherPublicKey, otherSecretKey);
        // Larger than one read chunk, so the streaming hash crosses chunk boundaries.
        content.resize((1 << 20) * 2 + 12345);
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        path = dir.filePath(QStringLiteral("Corvane.dmg"));
        write(content);
    }

    void write(const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray sign(const QByteArray &message, const unsigned char *key)
    {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char *>(message.constData()), message.size(), key);
        return signature;
    }

    QByteArray key(const unsigned char *bytes) { return QByteArray(reinterpret_cast<const char *>(bytes), 32); }

    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES], secretKey[crypto_sign_SECRETKEYBYTES];
    unsigned char otherPublicKey[crypto_sign_PUBLICKEYBYTES], otherSecretKey[crypto_sign_SECRETKEYBYTES];
    QTemporaryDir dir;
    QString path;
    QByteArray content;
};

TEST_F(FileSignatureTest, AcceptsExactlyTheOneShotSignatureOfTheFile)
{
    const QByteArray good = sign(content, secretKey);
    EXPECT_TRUE(FileSignature::verify(path, good, key(publicKey)));

    QByteArray flippedSignature = good;
    flippedSignature[40] = char(flippedSignature[40] ^ 1);
    QByteArray nonCanonicalS = good;
    nonCanonicalS[63] = char(nonCanonicalS[63] | 0xf0); // S no longer reduced

    const std::pair<const char *, std::pair<QByteArray, QByteArray>> refused[] = {
        {"another key's signature", {sign(content, otherSecretKey), key(publicKey)}},
        {"checked with another key", {good, key(otherPublicKey)}},
        {"flipped signature bit", {flippedSignature, key(publicKey)}},
        {"non-canonical S", {nonCanonicalS, key(publicKey)}},
        {"short signature", {good.left(63), key(publicKey)}},
        {"empty signature", {QByteArray(), key(publicKey)}},
        {"all-zero signature", {QByteArray(64, '\0'), key(publicKey)}},
        {"short key", {good, key(publicKey).left(31)}},
        {"all-zero key", {good, QByteArray(32, '\0')}},
    };
    for (const auto &[name, row] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileSignature::verify(path, row.first, row.second));
    }
}

TEST_F(FileSignatureTest, AnyChangeToTheFileIsRefused)
{
    const QByteArray good = sign(content, secretKey);
    QByteArray flipped = content;
    flipped[1 << 20] = char(flipped[1 << 20] ^ 0x80); // right at a chunk boundary
    const QByteArray variants[] = {flipped, content.left(content.size() - 1), content + '\0', QByteArray()};
    for (const QByteArray &variant : variants) {
        write(variant);
        EXPECT_FALSE(FileSignature::verify(path, good, key(publicKey)));
    }
    write(QByteArray());
    EXPECT_TRUE(FileSignature::verify(path, sign(QByteArray(), secretKey), key(publicKey)));
}

TEST_F(FileSignatureTest, AMissingFileIsAnError)
{
    EXPECT_PLATFORM_ERROR(FileSignature::verify(path + QStringLiteral(".missing"), sign(content, secretKey), key(publicKey)),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

} // namespace
