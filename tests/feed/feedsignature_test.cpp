#include "kit/config/installerconfig.h"
#include "kit/feed/chooserelease.h"
#include "kit/failure/installererror.h"

#include "tests/support/textmatchers.h"

#include "testsettings.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

// A feed that ends with its publisher's signature must carry the publisher's; with the setting
// on, every feed must.
namespace {

using ::testing::StartsWith;

const QUrl feedUrl(QStringLiteral("https://downloads.corvane.example/downloads/desktop/appcast.xml"));
const QByteArray feed = "<?xml version=\"1.0\"?><rss xmlns:sparkle=\"http://corvane.example/xml-namespaces/sparkle\">"
                        "<channel><item><sparkle:version>2.0</sparkle:version>"
                        "<enclosure url=\"https://cdn.example/Corvane-2.0.dmg\"/></item></channel></rss>\n";

// The feed with its trailer, as the publisher's tool writes it with the key in `keyFile`.
QByteArray signedFeed(const QString &keyFile)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("appcast.xml")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(feed) == feed.size());
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(CORVANE_TEST_BINARY_DIR "/sign-release"), {QStringLiteral("--feed"), keyFile, file.fileName()});
    EXPECT_TRUE(tool.waitForFinished(30000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    return tool.readAllStandardOutput();
}

TEST(FeedSignature, AFeedIsReadOnlyWhenItsSignatureHoldsOrItNeedsNone)
{
    const QByteArray good = signedFeed(QStringLiteral(CORVANE_TEST_PRIVATE_KEY_FILE));
    ASSERT_THAT(good, Text(StartsWith(feed.toStdString())));
    QTemporaryDir keys;
    const QString otherKey = keys.filePath(QStringLiteral("other.key"));
    QFile key(otherKey);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(QByteArray(32, '\x2a').toBase64() + '\n');
    key.close();
    QByteArray changed = good;
    changed[changed.indexOf("2.0")] = '9';
    QByteArray extended = good;
    extended.insert(good.indexOf("<!--"), "<!-- not signed -->");
    // The trailer's opening words far from the end of a feed that has no trailer there.
    QByteArray namedFarFromTheEnd = feed;
    namedFarFromTheEnd.insert(namedFarFromTheEnd.indexOf("<channel>"),
                              "<!-- sparkle-signatures: -->" + QByteArray(5000, ' '));

    struct Row {
        const char *name;
        QByteArray body;
        bool required;
        const char *reason; // nothing: the release is read
    };
    const Row rows[] = {
        {"a good trailer", good, false, nullptr},
        {"a good trailer, signatures required", good, true, nullptr},
        {"no trailer", feed, false, nullptr},
        {"no trailer, signatures required", feed, true, "it carries no publisher's signature"},
        {"a changed byte", changed, false, "its signature is not the publisher's"},
        {"a trailer by another key", signedFeed(otherKey), false, "its signature is not the publisher's"},
        {"unsigned bytes before the trailer", extended, false, "its signature does not cover the whole feed"},
        {"a malformed trailer", feed + "<!-- sparkle-signatures:\nedSignature: abc\nlength: 1\n-->", false,
         "its signature trailer is malformed"},
        {"a good trailer, then pages of blank lines", good + QByteArray(5000, '\n'), true, nullptr},
        {"a trailer named far from the end, none at it", namedFarFromTheEnd, false,
         "its signature trailer is malformed"},
    };
    const FeedSigning publisher{InstallerConfig::releasePublicKey(), false};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse answer{row.body, 200, feedUrl};
        const FeedSigning signing{publisher.publicKey, row.required};
        if (!row.reason) {
            EXPECT_EQ(releaseFromAnswer(answer, feedUrl, QStringLiteral("14.0.0"), signing).version, QStringLiteral("2.0"));
            continue;
        }
        try {
            releaseFromAnswer(answer, feedUrl, QStringLiteral("14.0.0"), signing);
            ADD_FAILURE() << "read";
        } catch (const InstallerError &error) {
            EXPECT_EQ(error.description(), QStringLiteral("The list of releases could not be read: %1.").arg(QLatin1String(row.reason)));
        }
    }
}

} // namespace
