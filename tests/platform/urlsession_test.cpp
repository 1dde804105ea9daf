/*
 * Runs the session against a local HTTPS test server and checks what a caller gets: a response
 * whatever the status, or a PlatformError of the URL domain when a transfer fails or is refused. A
 * typical test registers routes on the server, runs one request to its end with runTask and
 * compares the result with the route. Sessions that accept the test authority come from
 * trustingSession, which can take an inactivity limit; one test uses a plain UrlSession to show
 * that this trust is not there by default. The server's request log shows whether a refusal came
 * before the request was sent.
 */
#include "platform/urlsession.h"

#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <QTcpServer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

class UrlSessionTest : public HttpsServerTest
{
protected:
    // The session is a temporary that lives to the end of the full expression. runTask is part of
    // that expression, so the session outlasts the transfer.
    HttpResponse fetch(const QString &path) { return runTask(trustingSession().data(server.url(path))); }
};

TEST_F(UrlSessionTest, AnswersOfEveryStatusAreResponses)
{
    struct Row {
        const char *name;
        int status;
        QByteArray body;
    };
    // Statuses of 400 and above are not errors at this level: their bodies must arrive like any
    // other, and an empty body stays empty.
    const Row rows[] = {
        {"ok", 200, "<rss/>"},
        {"no content", 204, ""},
        {"not found with a body", 404, "<rss/>"},
        {"bad request", 400, "bad"},
        {"server error", 500, "oops"},
        {"unavailable", 503, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each status has its own path, such as "/404", so the route of an earlier row cannot
        // answer a later one.
        const QString path = QStringLiteral("/") + QString::number(row.status);
        server.route(path, Response::withStatus(row.status, row.body));
        const HttpResponse response = fetch(path);
        EXPECT_EQ(response.statusCode, row.status);
        EXPECT_EQ(response.body, row.body);
        EXPECT_EQ(response.url, server.url(path));
    }
}

TEST_F(UrlSessionTest, FollowsRedirectsAndGivesTheFinalAnswer)
{
    // Two hops, the first to an absolute address and the second to a relative one, which has to be
    // resolved against the address that sent it. The response must name "/feed.xml", where the
    // chain ended, and not the "/old" that was asked for.
    server.route(QStringLiteral("/old"), Response::redirect(server.url(QStringLiteral("/moved")), 301));
    server.route(QStringLiteral("/moved"), Response::redirect(QUrl(QStringLiteral("/feed.xml")), 307));
    server.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));

    const HttpResponse response = fetch(QStringLiteral("/old"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "<rss/>");
    EXPECT_EQ(response.url, server.url(QStringLiteral("/feed.xml")));
}

TEST_F(UrlSessionTest, StreamsALargeBodyFromAFile)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // The 17 bytes beyond 3 MiB leave a short piece at the end, which must not get lost.
    QByteArray contents(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // i * 31 alone repeats every 256 bytes. Adding i / 4096 shifts the pattern by one from each 4
    // KiB block to the next, so a lost block or two swapped neighbours change the content.
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 31 + i / 4096);
    file.write(contents);
    // Closing flushes the content for the server to read by name. The file itself stays until the
    // QTemporaryFile is destroyed.
    file.close();
    server.route(QStringLiteral("/big"), Response::file(file.fileName()));

    EXPECT_EQ(fetch(QStringLiteral("/big")).body, contents);
}

TEST_F(UrlSessionTest, TheTimeOutCountsInactivityNotTheWholeTransfer)
{
    // 40 bytes in pieces of 4 make 10 pieces, 100 ms apart. A limit of 500 ms on the whole
    // transfer would cut it off about halfway, while one that starts again with each piece is
    // never reached.
    Response slow = Response::ok(QByteArray(40, 'x'));
    slow.chunkSize = 4;
    slow.chunkInterval = 100ms; // about 1 s in all, never 0.5 s without data
    server.route(QStringLiteral("/slow"), slow);

    const HttpResponse response = runTask(
        trustingSession(500ms).data(server.url(QStringLiteral("/slow"))));
    EXPECT_EQ(response.body, QByteArray(40, 'x'));
}

TEST_F(UrlSessionTest, FailedTransfersAreUrlErrors)
{
    // Both bodies are far longer than the 1000 bytes after which the server drops or stalls, so
    // the failure comes when part of the data has already arrived.
    Response drop = Response::ok(QByteArray(100'000, 'x'));
    drop.dropAfter = 1000;
    Response stallMidBody = Response::ok(QByteArray(100'000, 'x'));
    stallMidBody.stallAfter = 1000;
    server.route(QStringLiteral("/drop"), drop);
    server.route(QStringLiteral("/stall"), Response::stall());
    server.route(QStringLiteral("/stall-mid-body"), stallMidBody);
    // Leads to itself, so only a limit on the number of redirects can end it.
    server.route(QStringLiteral("/loop"), Response::redirect(QUrl(QStringLiteral("/loop"))));
    // The port is that of the running server, so something does listen there and the error has to
    // come from the scheme, not from a refused connection.
    server.route(QStringLiteral("/downgrade"),
                 Response::redirect(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.port()))));

    struct Row {
        const char *name;
        QString path;
        qint64 code;
    };
    const Row rows[] = {
        {"dropped mid-body", QStringLiteral("/drop"), UrlErrorCode::networkConnectionLost},
        {"no answer", QStringLiteral("/stall"), UrlErrorCode::timedOut},
        {"stalled mid-body", QStringLiteral("/stall-mid-body"), UrlErrorCode::timedOut},
        {"redirect loop", QStringLiteral("/loop"), UrlErrorCode::httpTooManyRedirects},
        {"redirect down to http", QStringLiteral("/downgrade"),
         UrlErrorCode::appTransportSecurityRequiresSecureConnection},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Two rows wait until this limit runs out, so it is short. A new session for each row
        // starts without the state of the one before.
        const UrlSession session = trustingSession(300ms);
        EXPECT_PLATFORM_ERROR(runTask(session.data(server.url(row.path))),
                              IsPlatformError(PlatformError::urlDomain, row.code));
    }
}

TEST_F(UrlSessionTest, CertificatesThatDoNotVerifyAreRefused)
{
    const TestCertificateAuthority stranger(QStringLiteral("Stranger CA"));
    struct Row {
        const char *name;
        TestIdentity identity;
        qint64 code;
    };
    // The first identity fails by its issuer. The second comes from the authority the session
    // accepts and fails only by its host name, so the two checks are told apart by their codes.
    const Row rows[] = {
        {"issued by an unknown authority", stranger.issue(), UrlErrorCode::serverCertificateHasUnknownRoot},
        {"issued for another host", authority->issue({QStringLiteral("elsewhere.example")}),
         UrlErrorCode::serverCertificateUntrusted},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        HttpsTestServer other(row.identity);
        ASSERT_TRUE(other.listen());
        other.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));
        EXPECT_PLATFORM_ERROR(runTask(trustingSession().data(other.url(QStringLiteral("/feed.xml")))),
                              IsPlatformError(PlatformError::urlDomain, row.code));
        // The refusal has to come during the TLS handshake. A count of 1 would mean that the
        // request had already gone to a server whose identity was not proven.
        EXPECT_EQ(other.requestCount(QStringLiteral("/feed.xml")), 0);
    }
}

TEST_F(UrlSessionTest, TheSystemTrustStoreAloneDoesNotKnowTheTestAuthority)
{
    server.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));
    // The server presents the same certificate that the trusting sessions accept, so the only
    // difference is the missing authority.
    EXPECT_PLATFORM_ERROR(runTask(UrlSession().setInactivityTimeout(2s).data(server.url(QStringLiteral("/feed.xml")))),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::serverCertificateHasUnknownRoot));
}

TEST_F(UrlSessionTest, AddressesThatCannotBeLoadedSafelyAreRefusedBeforeAnyTransfer)
{
    struct Row {
        const char *name;
        QUrl url;
        qint64 code;
    };
    // The http row again uses the port of the running server. "https:feed.xml" has an accepted
    // scheme, but it parses as a path without a host.
    const Row rows[] = {
        {"plain http", QUrl(QStringLiteral("http://127.0.0.1:%1/feed.xml").arg(server.port())),
         UrlErrorCode::appTransportSecurityRequiresSecureConnection},
        {"local file", QUrl(QStringLiteral("file:///etc/hostname")), UrlErrorCode::unsupportedURL},
        {"no host", QUrl(QStringLiteral("https:feed.xml")), UrlErrorCode::unsupportedURL},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(runTask(trustingSession().data(row.url)),
                              IsPlatformError(PlatformError::urlDomain, row.code));
    }
    // The first row names this server's port, so an empty log shows that its address was refused
    // without a request.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UrlSessionTest, ARefusedConnectionCannotConnect)
{
    // Listening without a port number lets the system pick a free one. After close nothing listens
    // there, so the connection is refused at once and no time limit is involved.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/feed.xml").arg(closed.serverPort()));
    closed.close();
    EXPECT_PLATFORM_ERROR(runTask(trustingSession().data(url)),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::cannotConnectToHost));
}

} // namespace
