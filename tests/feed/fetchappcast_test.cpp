#include "kit/feed/chooserelease.h"
#include "kit/feed/fetchappcast.h"

#include "tests/feed/printers.h"
#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

using ::testing::AllOf;
using ::testing::Matcher;
using ::testing::ResultOf;
using ::testing::Throws;

const QByteArray goodFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle">
  <channel>
    <item>
      <title>Corvane 3.0</title>
      <sparkle:version>300</sparkle:version>
      <sparkle:minimumSystemVersion>99.0</sparkle:minimumSystemVersion>
      <enclosure url="https://cdn.example/Corvane-3.0.dmg" length="1" type="application/octet-stream"/>
    </item>
    <item>
      <title>Corvane 2.5</title>
      <sparkle:version>250</sparkle:version>
      <sparkle:minimumSystemVersion>5.0</sparkle:minimumSystemVersion>
      <enclosure url="https://cdn.example/Corvane-2.5.dmg" length="1" type="application/octet-stream"/>
    </item>
  </channel>
</rss>
)";

// The feed fetched through the real session and the real default fetch, from a server that
// answers each path as scripted.
class FetchAppcastTest : public HttpsServerTest
{
protected:
    void SetUp() override
    {
        HttpsServerTest::SetUp();
        Response drop = Response::ok(goodFeed);
        drop.dropAfter = goodFeed.size() / 2;
        server.route(QStringLiteral("/feed.xml"), Response::ok(goodFeed));
        server.route(QStringLiteral("/missing.xml"), Response::withStatus(404, goodFeed));
        server.route(QStringLiteral("/empty.xml"), Response::withStatus(204));
        server.route(QStringLiteral("/moved.xml"), Response::redirect(server.url(QStringLiteral("/feed.xml")), 301));
        server.route(QStringLiteral("/loop.xml"), Response::redirect(QUrl(QStringLiteral("/loop.xml"))));
        server.route(QStringLiteral("/drop.xml"), drop);
        server.route(QStringLiteral("/stall.xml"), Response::stall());
    }

    AppcastRelease choose(const QUrl &url, const QList<QSslCertificate> &trusted)
    {
        UrlSession session = UrlSession().setInactivityTimeout(500ms);
        for (const QSslCertificate &certificate : trusted)
            session.addCaCertificates(certificate.toPem());
        const FetchAppcast fetch = [session](const QUrl &url) { return fetchAppcast(url, session); };
        return runTask(chooseRelease(url, fetch, QStringLiteral("6.1.0")));
    }
};

TEST_F(FetchAppcastTest, ChoosesFromTheFeedOnTheServerOrFails)
{
    const AppcastRelease twoFive{QStringLiteral("250"), QStringLiteral("5.0"),
                                 QUrl(QStringLiteral("https://cdn.example/Corvane-2.5.dmg")), std::nullopt, 1};
    for (const char *path : {"/feed.xml", "/moved.xml"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(choose(server.url(QString::fromLatin1(path)), {authority->certificate()}), twoFive);
    }

    // Transfer errors pass unchanged; the run shows them as a failed download.
    const auto transferError = [](qint64 code) -> Matcher<const Work &> {
        const auto published = [](const PlatformError &error) {
            return InstallFailure::from(std::make_exception_ptr(error), QStringLiteral("Reading the list of releases"),
                                        std::nullopt, QStringLiteral("Debian"));
        };
        return Throws<PlatformError>(AllOf(IsPlatformError(PlatformError::urlDomain, code),
                                           ResultOf("the failure the run publishes", published,
                                                    InstallFailure::downloadFailed())));
    };
    struct Row {
        const char *name;
        QString path;
        Matcher<const Work &> outcome;
    };
    const Row rows[] = {
        {"404 with a good feed", QStringLiteral("/missing.xml"), Throws<InstallFailure>(InstallFailure::downloadFailed())},
        {"204", QStringLiteral("/empty.xml"), Throws<InstallFailure>(InstallFailure::downloadFailed())},
        {"dropped mid-body", QStringLiteral("/drop.xml"), transferError(UrlErrorCode::networkConnectionLost)},
        {"redirect loop", QStringLiteral("/loop.xml"), transferError(UrlErrorCode::httpTooManyRedirects)},
        {"no answer", QStringLiteral("/stall.xml"), transferError(UrlErrorCode::timedOut)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(once([&] { choose(server.url(row.path), {authority->certificate()}); }), row.outcome);
    }
}

TEST_F(FetchAppcastTest, AServerTheSessionDoesNotTrustGetsNoRequest)
{
    EXPECT_PLATFORM_ERROR(choose(server.url(QStringLiteral("/feed.xml")), {}),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::serverCertificateHasUnknownRoot));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
