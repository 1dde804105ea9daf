/*
 * Checks that a signature is accepted only for the exact bytes it was made over, whether
 * FileSignature::verify() reads them from a path or FileSignature::Verifier is fed them in pieces.
 * The fixture puts generated content in a temporary file; the tests sign it, then vary file,
 * signature or key. A mismatch or a malformed argument answers false, while a file that is not
 * there is an error.
 */
#include "platform/filesignature.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"
#include "tests/support/testsigningkey.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class FileSignatureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Larger than one read chunk, so the streaming hash crosses chunk boundaries.
        content.resize((1 << 20) * 2 + 12345);
        // Fills whole 32-bit words: 2109497 bytes / 4 gives 527374, so the fill stays inside the
        // buffer.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(content.data()), content.size() / 4);
        path = dir.filePath(QStringLiteral("Corvane.dmg"));
        write(content);
    }

    // Truncating keeps the tail of a longer earlier variant out of a shorter one. The QFile closes
    // on return, so a later verify() by path finds the bytes written.
    void write(const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    const TestSigningKey signer;
    // Has to hold a different key pair from `signer`, or the rows that mix the two would be
    // accepted.
    const TestSigningKey other;
    QTemporaryDir dir;
    QString path;
    QByteArray content;
};

TEST_F(FileSignatureTest, AcceptsExactlyTheOneShotSignatureOfTheFile)
{
    const QByteArray good = signer.sign(content);
    EXPECT_TRUE(FileSignature::verify(path, good, signer.publicKey()));

    QByteArray flippedSignature = good;
    flippedSignature[40] = char(flippedSignature[40] ^ 1);
    QByteArray nonCanonicalS = good;
    nonCanonicalS[63] = char(nonCanonicalS[63] | 0xf0); // S no longer reduced

    // Each row spoils the signature or the key and keeps the other as in the accepted call. The
    // short ones lack a single byte: 63 of 64, and 31 of 32.
    const std::pair<const char *, std::pair<QByteArray, QByteArray>> refused[] = {
        {"another key's signature", {other.sign(content), signer.publicKey()}},
        {"checked with another key", {good, other.publicKey()}},
        {"flipped signature bit", {flippedSignature, signer.publicKey()}},
        {"non-canonical S", {nonCanonicalS, signer.publicKey()}},
        {"short signature", {good.left(63), signer.publicKey()}},
        {"empty signature", {QByteArray(), signer.publicKey()}},
        {"all-zero signature", {QByteArray(64, '\0'), signer.publicKey()}},
        {"short key", {good, signer.publicKey().left(31)}},
        {"all-zero key", {good, QByteArray(32, '\0')}},
    };
    for (const auto &[name, row] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(FileSignature::verify(path, row.first, row.second));
    }
}

TEST_F(FileSignatureTest, AnyChangeToTheFileIsRefused)
{
    const QByteArray good = signer.sign(content);
    QByteArray flipped = content;
    flipped[1 << 20] = char(flipped[1 << 20] ^ 0x80); // right at a chunk boundary
    const QByteArray variants[] = {flipped, content.left(content.size() - 1), content + '\0', QByteArray()};
    for (const QByteArray &variant : variants) {
        write(variant);
        EXPECT_FALSE(FileSignature::verify(path, good, signer.publicKey()));
    }
    // An empty file passes with a signature made over no bytes, so the empty variant above was
    // refused for the mismatch, not for its length.
    write(QByteArray());
    EXPECT_TRUE(FileSignature::verify(path, signer.sign(QByteArray()), signer.publicKey()));
}

// The check fed piece by piece answers as the one-shot check of a file of the same bytes,
// whatever the pieces.
TEST_F(FileSignatureTest, FedInPiecesItAnswersAsTheCheckOfTheFile)
{
    const QByteArray good = signer.sign(content);
    QByteArray flipped = content;
    flipped[777777] = char(flipped[777777] ^ 1);
    struct Row {
        const char *name;
        QByteArray bytes;
        QByteArray signature;
        qsizetype piece;
    };
    const Row rows[] = {
        {"the signed bytes in small odd pieces", content, good, 4093},
        {"the signed bytes in one piece", content, good, content.size()},
        {"one byte changed", flipped, good, 65536},
        {"one byte short", content.left(content.size() - 1), good, 16384},
        {"another key's signature", content, other.sign(content), 16384},
        {"nothing at all", QByteArray(), signer.sign(QByteArray()), 1},
        {"a malformed signature", content, good.left(63), 16384},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        write(row.bytes);
        const bool oneShot = FileSignature::verify(path, row.signature, signer.publicKey());
        FileSignature::Verifier verifier(row.signature, signer.publicKey());
        // mid() shortens the last piece: at 4093 bytes, 515 full pieces leave 1602. With no bytes
        // the loop is skipped and the verdict comes without any add().
        for (qsizetype at = 0; at < row.bytes.size(); at += row.piece)
            verifier.add(row.bytes.mid(at, row.piece));
        EXPECT_EQ(verifier.size(), row.bytes.size());
        EXPECT_EQ(verifier.isValid(), oneShot);
    }
    // The rows' answers are not all the same.
    write(content);
    // The loop only compares the two checks with each other, and two that refused everything would
    // agree too.
    EXPECT_TRUE(FileSignature::verify(path, good, signer.publicKey()));
}

TEST_F(FileSignatureTest, AMissingFileIsAnError)
{
    EXPECT_PLATFORM_ERROR(FileSignature::verify(path + QStringLiteral(".missing"), signer.sign(content), signer.publicKey()),
                          IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::readNoSuchFile));
}

} // namespace
