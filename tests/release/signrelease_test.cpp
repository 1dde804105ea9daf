/*
 * Runs the built sign-release tool as a separate process, with a private key file and a file to
 * sign as arguments. One test decodes the base64 signature from its standard output and verifies
 * it with the installer's public key; the other passes bad arguments and expects a failing exit
 * code and a message on standard error only.
 */
#include "kit/config/installerconfig.h"
#include "platform/filesignature.h"

#include "testsettings.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The signing tool, the development key made at configure time and the key compiled into
// the installer must agree.
TEST(SignRelease, SignaturesVerifyWithTheConfiguredPublicKey)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("Corvane.dmg"));
    QFile file(image);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300000, 'x'));
    // Another process reads the file next, so its content has to be flushed first.
    file.close();

    QProcess tool;
    tool.start(QStringLiteral(CORVANE_TEST_BINARY_DIR "/sign-release"),
               {QStringLiteral(CORVANE_TEST_PRIVATE_KEY_FILE), image});
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    const QByteArray signature = QByteArray::fromBase64(tool.readAllStandardOutput().trimmed());
    // The lengths are checked first, so a wrong one is reported as such and not as a failed
    // verification.
    ASSERT_EQ(signature.size(), FileSignature::signatureSize);
    ASSERT_EQ(InstallerConfig::releasePublicKey().size(), FileSignature::publicKeySize);
    EXPECT_TRUE(FileSignature::verify(image, signature, InstallerConfig::releasePublicKey()));

    // One more byte, 300001 instead of 300000, must make the old signature invalid.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("y");
    file.close();
    EXPECT_FALSE(FileSignature::verify(image, signature, InstallerConfig::releasePublicKey()));
}

TEST(SignRelease, RefusesBadInput)
{
    QTemporaryDir dir;
    const QString badKey = dir.filePath(QStringLiteral("bad.key"));
    QFile key(badKey);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write("c2hvcnQ=\n"); // base64 of 5 bytes
    key.close();
    // In turn: no arguments, a key that is too short, and a good key with a missing image. The
    // second case names the key file as the image too, so the image exists and the key is the
    // reason to refuse.
    const QStringList cases[] = {
        {},
        {badKey, badKey},
        {QStringLiteral(CORVANE_TEST_PRIVATE_KEY_FILE), dir.filePath(QStringLiteral("missing"))},
    };
    for (const QStringList &arguments : cases) {
        QProcess tool;
        tool.start(QStringLiteral(CORVANE_TEST_BINARY_DIR "/sign-release"), arguments);
        ASSERT_TRUE(tool.waitForFinished(20000));
        EXPECT_NE(tool.exitCode(), 0);
        // Standard output carries the signature, so a failed run must leave it empty.
        EXPECT_TRUE(tool.readAllStandardOutput().isEmpty());
        EXPECT_FALSE(tool.readAllStandardError().isEmpty());
    }
}

} // namespace
