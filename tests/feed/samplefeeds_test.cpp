#include "kit/feed/chooserelease.h"
#include "kit/feed/fetchappcast.h"

#include "tests/feed/printers.h"
#include "tests/support/httpsservertest.h"
#include "tests/support/runtask.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using Response = HttpsTestServer::Response;

QByteArray sampleFeed(const QString &name)
{
    QFile file(QStringLiteral(CORVANE_SAMPLE_FEEDS "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
    return file.readAll();
}

// Feeds shaped like those publishers write, each served from the HTTPS test server and
// read through the real session: a fresh install in the default channel gets the release
// the publisher meant for it.
class SampleFeedsTest : public HttpsServerTest
{
};

TEST_F(SampleFeedsTest, AFreshInstallGetsTheReleaseMeantForIt)
{
    for (const char *name : {"plain.xml", "channels.xml", "informational.xml", "relative.xml"})
        server.route(QStringLiteral("/feeds/") + QString::fromUtf8(name), Response::ok(sampleFeed(QString::fromUtf8(name))));
    server.route(QStringLiteral("/moved.xml"), Response::redirect(server.url(QStringLiteral("/feeds/relative.xml"))));
    struct Row {
        const char *path;
        const char *version;
        QUrl url;
    };
    const QString downloads = QStringLiteral("https://downloads.corvane.example/downloads/desktop/");
    const Row rows[] = {
        // Not the item for a newer system, nor the one capped at an old one; not a delta.
        {"/feeds/plain.xml", "4.0", QUrl(downloads + QStringLiteral("Corvane-4.0.dmg"))},
        // Not the lone delta, the nightly, the beta or the other system's build.
        {"/feeds/channels.xml", "3.0", QUrl(downloads + QStringLiteral("Corvane-3.0.dmg"))},
        // Not the item that only points at the web site.
        {"/feeds/informational.xml", "4.0", QUrl(downloads + QStringLiteral("Corvane-4.0.dmg"))},
        {"/feeds/relative.xml", "3.0", server.url(QStringLiteral("/feeds/releases/Corvane-3.0.dmg"))},
        // Relative to where the feed was found.
        {"/moved.xml", "3.0", server.url(QStringLiteral("/feeds/releases/Corvane-3.0.dmg"))},
    };
    const UrlSession session = trustingSession();
    const FetchAppcast fetch = [session](const QUrl &url) { return fetchAppcast(url, session); };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        const AppcastRelease chosen =
            runTask(chooseRelease(server.url(QString::fromUtf8(row.path)), fetch, QStringLiteral("14.2.0")));
        EXPECT_EQ(chosen.version, QString::fromUtf8(row.version));
        EXPECT_EQ(chosen.url, row.url);
    }
}

} // namespace
