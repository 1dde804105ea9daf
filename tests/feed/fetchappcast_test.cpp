#include "kit/feed/chooserelease.h"
#include "kit/feed/fetchappcast.h"

#include "tests/feed/printers.h"
#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <gtest/gtest.h>

#include <variant>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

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

    using Outcome = std::variant<AppcastRelease, InstallFailure, PlatformError>;

    Outcome choose(const QUrl &url, const QList<QSslCertificate> &trusted)
    {
        UrlSession session = UrlSession().setInactivityTimeout(500ms);
        for (const QSslCertificate &certificate : trusted)
            session.addCaCertificates(certificate.toPem());
        const FetchAppcast fetch = [session](const QUrl &url) { return fetchAppcast(url, session); };
        try {
            return runTask(chooseRelease(url, fetch, QStringLiteral("6.1.0")));
        } catch (const InstallFailure &failure) {
            return failure;
        } catch (const PlatformError &error) {
            return error;
        }
    }
};

TEST_F(FetchAppcastTest, ChoosesFromTheFeedOnTheServerOrFails)
{
    const AppcastRelease twoFive{QStringLiteral("250"), QStringLiteral("5.0"),
                                 QUrl(QStringLiteral("https://cdn.example/Corvane-2.5.dmg")), std::nullopt, 1};
    struct Row {
        const char *name;
        QString path;
        std::optional<AppcastRelease> release;
        std::optional<InstallFailure> failure;
        std::optional<qint64> urlError;
    };
    const Row rows[] = {
        {"200", QStringLiteral("/feed.xml"), twoFive, {}, {}},
        {"redirected", QStringLiteral("/moved.xml"), twoFive, {}, {}},
        {"404 with a good feed", QStringLiteral("/missing.xml"), {}, InstallFailure::downloadFailed(), {}},
        {"204", QStringLiteral("/empty.xml"), {}, InstallFailure::downloadFailed(), {}},
        {"dropped mid-body", QStringLiteral("/drop.xml"), {}, {}, UrlErrorCode::networkConnectionLost},
        {"redirect loop", QStringLiteral("/loop.xml"), {}, {}, UrlErrorCode::httpTooManyRedirects},
        {"no answer", QStringLiteral("/stall.xml"), {}, {}, UrlErrorCode::timedOut},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome outcome = choose(server.url(row.path), {authority->certificate()});
        if (row.release) {
            ASSERT_TRUE(std::holds_alternative<AppcastRelease>(outcome));
            EXPECT_EQ(std::get<AppcastRelease>(outcome), *row.release);
        } else if (row.failure) {
            ASSERT_TRUE(std::holds_alternative<InstallFailure>(outcome));
            EXPECT_EQ(std::get<InstallFailure>(outcome), *row.failure);
        } else {
            ASSERT_TRUE(std::holds_alternative<PlatformError>(outcome));
            EXPECT_THAT(std::get<PlatformError>(outcome), IsPlatformError(PlatformError::urlDomain, *row.urlError));
            // The run shows these as a failed download.
            EXPECT_EQ(InstallFailure::from(std::make_exception_ptr(std::get<PlatformError>(outcome)),
                                           QStringLiteral("Reading the list of releases"), std::nullopt,
                                           QStringLiteral("Debian")),
                      InstallFailure::downloadFailed());
        }
    }
}

TEST_F(FetchAppcastTest, AServerTheSessionDoesNotTrustGetsNoRequest)
{
    const Outcome outcome = choose(server.url(QStringLiteral("/feed.xml")), {});
    ASSERT_TRUE(std::holds_alternative<PlatformError>(outcome));
    EXPECT_THAT(std::get<PlatformError>(outcome),
                IsPlatformError(PlatformError::urlDomain, UrlErrorCode::serverCertificateHasUnknownRoot));
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
