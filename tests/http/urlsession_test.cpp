/*
 * Runs UrlSession against a local HTTPS server and checks which answers come back as responses and
 * which end as errors in the URL domain. A test gives the server a route whose Response describes
 * how to behave (status, chunks, stalls, cuts, encoding), then loads it and looks at the response
 * or the error code. The fixture's session trusts the test authority that issued the server's
 * certificate; the certificate tests step outside that trust on purpose. Many cases are tables,
 * with the row's name in the trace so that a failure tells which row it was.
 */
#include "platform/http/urlsession.h"

#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/peakresident.h"
#include "tests/support/runtask.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

class UrlSessionTest : public HttpsServerTest
{
protected:
    // Runs the load to its end before returning. A failed transfer leaves as an exception, so
    // tests for errors wrap this call in EXPECT_PLATFORM_ERROR.
    HttpResponse fetch(const QString &path) { return runTask(trustingSession().data(server.url(path))); }
};

TEST_F(UrlSessionTest, AnswersOfEveryStatusAreResponses)
{
    struct Row {
        const char *name;
        int status;
        QByteArray body;
    };
    // A status such as 404 or 503 is still an answer from the server, so it must arrive with its
    // body and not as an error.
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
    // Two hops of different kinds: the first gives a full address, the second only the path
    // "/feed.xml", which has to be resolved against the address that sent it.
    server.route(QStringLiteral("/old"), Response::redirect(server.url(QStringLiteral("/moved")), 301));
    server.route(QStringLiteral("/moved"), Response::redirect(QUrl(QStringLiteral("/feed.xml")), 307));
    server.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));

    const HttpResponse response = fetch(QStringLiteral("/old"));
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "<rss/>");
    // The response names the address that answered last, not the one asked for.
    EXPECT_EQ(response.url, server.url(QStringLiteral("/feed.xml")));
}

TEST_F(UrlSessionTest, StreamsALargeBodyFromAFile)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    // The 17 bytes over 3 MiB make the last block a partial one. The contents may start
    // uninitialized because the loop below writes each byte.
    QByteArray contents(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The first term repeats every 256 bytes, so the second shifts the pattern by one for each 4
    // KiB. Byte 0 is 0 and byte 4096 is 1, which makes a lost, doubled or swapped block show up in
    // the comparison.
    for (qsizetype i = 0; i < contents.size(); ++i)
        contents[i] = char(i * 31 + i / 4096);
    file.write(contents);
    // Closing writes out what is buffered before the server opens the file by name; the file
    // itself stays until the QTemporaryFile goes.
    file.close();
    server.route(QStringLiteral("/big"), Response::file(file.fileName()));

    EXPECT_EQ(fetch(QStringLiteral("/big")).body, contents);
}

TEST_F(UrlSessionTest, TheTimeOutCountsInactivityNotTheWholeTransfer)
{
    // About 1 s in all, never 0.5 s without data, and 10 KiB/s: above the speed floor.
    Response slow = Response::ok(QByteArray(10 * 1024, 'x'));
    slow.chunkSize = 1024;
    slow.chunkInterval = 100ms;
    server.route(QStringLiteral("/slow"), slow);

    // A limit of 500 ms on the whole transfer would end this one about half-way, after some five
    // of its ten chunks.
    const HttpResponse response = runTask(
        trustingSession(500ms).data(server.url(QStringLiteral("/slow"))));
    EXPECT_EQ(response.body, QByteArray(10 * 1024, 'x'));
}

TEST_F(UrlSessionTest, ATrickleBelowTheSpeedFloorTimesOutLikeSilence)
{
    // 20 bytes a second, each byte well inside the inactivity window.
    Response trickle = Response::ok(QByteArray(10'000, 'x'));
    // Left alone, the body would take 10,000 times 50 ms, more than eight minutes. No gap reaches
    // 500 ms, so an inactivity timer alone would not end it.
    trickle.chunkSize = 1;
    trickle.chunkInterval = 50ms;
    server.route(QStringLiteral("/trickle"), trickle);

    EXPECT_PLATFORM_ERROR(runTask(trustingSession(500ms).data(server.url(QStringLiteral("/trickle")))),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::timedOut));
}

// Compressed as HTTP's "deflate" (a zlib stream).
QByteArray deflated(const QByteArray &data)
{
    // qCompress puts the uncompressed length in four bytes before the zlib stream; HTTP expects
    // the stream without them.
    return qCompress(data, 9).sliced(4);
}

TEST_F(UrlSessionTest, CompressedAnswersAreDecodedWithinTheBound)
{
    const QByteArray feed = QByteArray("<rss><channel>").repeated(1000) + "</rss>";
    Response compressed = Response::ok(deflated(feed));
    compressed.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    server.route(QStringLiteral("/compressed"), compressed);
    Response atTheBound = Response::ok(QByteArray(1024, 'x'));
    // The repeats add up to exactly the maximum, which must still be accepted: the bound is
    // inclusive.
    atTheBound.repeat = UrlSession::maximumDataLength / 1024;
    server.route(QStringLiteral("/16MiB"), atTheBound);

    EXPECT_EQ(fetch(QStringLiteral("/compressed")).body, feed);
    // Has to come before the next fetch, since it looks at the latest request. The session must
    // have offered an encoding itself for the server to be entitled to compress.
    EXPECT_NE(server.requests().constLast().headers.value("accept-encoding"), QByteArray());
    EXPECT_EQ(fetch(QStringLiteral("/16MiB")).body.size(), UrlSession::maximumDataLength);
}

TEST_F(UrlSessionTest, AnAnswerTooLongOrUndecodableIsATransferError)
{
    Response announced = Response::ok(QByteArray(64 * 1024, 'x'));
    announced.repeat = 16 * 1024; // 1 GiB
    // The same body without its length: an announced size can be refused from the headers, this
    // one only by counting what arrives.
    Response unannounced = announced;
    unannounced.announceLength = false;
    // Zeros shrink about a thousandfold, so some 64 KiB travel for 64 MiB of content. The error
    // shows that the bound applies to the decoded bytes and not just to those received.
    Response bomb = Response::ok(deflated(QByteArray(64 * 1024 * 1024, '\0')));
    bomb.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    Response broken = Response::ok("this is not deflated at all, not even a little bit");
    broken.headers.append({QByteArray("Content-Encoding"), QByteArray("deflate")});
    server.route(QStringLiteral("/announced"), announced);
    server.route(QStringLiteral("/unannounced"), unannounced);
    server.route(QStringLiteral("/bomb"), bomb);
    server.route(QStringLiteral("/broken"), broken);

    struct Row {
        const char *name;
        QString path;
        qint64 code;
    };
    const Row rows[] = {
        {"1 GiB announced", QStringLiteral("/announced"), UrlErrorCode::dataLengthExceedsMaximum},
        {"1 GiB unannounced", QStringLiteral("/unannounced"), UrlErrorCode::dataLengthExceedsMaximum},
        {"64 MiB of zeros compressed", QStringLiteral("/bomb"), UrlErrorCode::dataLengthExceedsMaximum},
        {"not what its encoding says", QStringLiteral("/broken"), UrlErrorCode::cannotDecodeContentData},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_PLATFORM_ERROR(fetch(row.path), IsPlatformError(PlatformError::urlDomain, row.code));
    }
}

TEST_F(UrlSessionTest, AnEndlessFeedKeepsMemoryBounded)
{
    Response endless = Response::ok(QByteArray(64 * 1024, 'x'));
    endless.repeat = 16 * 1024; // 1 GiB, no length announced
    endless.announceLength = false;
    server.route(QStringLiteral("/feed.xml"), endless);
    // The peak is a high-water mark. Without the reset, a higher one left by an earlier test would
    // hide the growth measured here.
    if (!resetPeakResident())
        GTEST_SKIP() << "the peak resident size cannot be measured here";
    // Taken after the reset and before the transfer, so that the difference below covers the
    // transfer alone.
    const qint64 before = peakResidentKiB();

    EXPECT_PLATFORM_ERROR(fetch(QStringLiteral("/feed.xml")),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::dataLengthExceedsMaximum));
    // Both readings are in KiB, so the limit of 64 * 1024 below is 64 MiB, a sixteenth of what the
    // server would send.
    const qint64 growth = peakResidentKiB() - before;
    RecordProperty("peakGrowthKiB", int(growth));
    std::printf("peak resident growth for a 1 GiB feed: %.1f MiB\n", double(growth) / 1024.0);
    // The 16 MiB body, its last reallocation, the server's buffers: far from the whole.
    EXPECT_LT(growth, 64 * 1024);
}

TEST_F(UrlSessionTest, FailedTransfersAreUrlErrors)
{
    // The server announces 100,000 bytes and cuts the connection after 1000, so the client can
    // tell that the body is incomplete.
    Response drop = Response::ok(QByteArray(100'000, 'x'));
    drop.dropAfter = 1000;
    // The timeout must also hold once data has begun to flow, not just while waiting for the
    // headers.
    Response stallMidBody = Response::ok(QByteArray(100'000, 'x'));
    stallMidBody.stallAfter = 1000;
    server.route(QStringLiteral("/drop"), drop);
    server.route(QStringLiteral("/stall"), Response::stall());
    server.route(QStringLiteral("/stall-mid-body"), stallMidBody);
    // The route redirects to itself, so the load ends only when the session's limit on redirects
    // is reached.
    server.route(QStringLiteral("/loop"), Response::redirect(QUrl(QStringLiteral("/loop"))));
    // The first address is https, so a check made only at the start would let this through: each
    // redirect target has to be checked too.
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
        // A short timeout keeps the two stalled rows quick; the other rows end for reasons of
        // their own.
        const UrlSession session = trustingSession(300ms);
        EXPECT_PLATFORM_ERROR(runTask(session.data(server.url(row.path))),
                              IsPlatformError(PlatformError::urlDomain, row.code));
    }
}

// Without a length, only the server's TLS close_notify ends a body: a bare TCP close may be
// anyone on the way cutting the answer short.
TEST_F(UrlSessionTest, ABodyWithoutLengthEndsOnlyWithTheServersClose)
{
    const QByteArray feed = QByteArray("<rss><channel>").repeated(10'000) + "</rss>";
    struct Row {
        const char *name;
        bool announceLength;
        bool closeNotify;
        std::optional<qint64> dropAfter;
        bool complete;
    };
    // The third row delivers the whole feed and must fail all the same: without a length or a
    // close_notify, the client cannot tell it from the fourth, which stops at byte 70,003 of
    // 140,006.
    const Row rows[] = {
        {"no length, closed with close_notify", false, true, {}, true},
        {"announced length, bare close after the body", true, false, {}, true},
        {"no length, bare close after the body", false, false, {}, false},
        {"no length, bare close part-way", false, false, feed.size() / 2, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Response response = Response::ok(feed);
        response.announceLength = row.announceLength;
        response.closeNotify = row.closeNotify;
        response.dropAfter = row.dropAfter;
        // Each row routes the same path anew, so the fetch below meets this row's behaviour.
        server.route(QStringLiteral("/feed.xml"), response);
        if (row.complete) {
            // Declared outside the macro, whose statement has a scope of its own, so that the body
            // can be compared afterwards.
            HttpResponse response;
            EXPECT_NO_THROW(response = fetch(QStringLiteral("/feed.xml")));
            EXPECT_EQ(response.body, feed);
        } else {
            EXPECT_PLATFORM_ERROR(fetch(QStringLiteral("/feed.xml")),
                                  IsPlatformError(PlatformError::urlDomain, UrlErrorCode::networkConnectionLost));
        }
    }
}

TEST_F(UrlSessionTest, CertificatesThatDoNotVerifyAreRefused)
{
    // An authority the session has not been told of, unlike the fixture's own.
    const TestCertificateAuthority stranger(QStringLiteral("Stranger CA"));
    struct Row {
        const char *name;
        TestIdentity identity;
        qint64 code;
    };
    // The rows fail for different reasons: in the first the issuer is unknown, in the second the
    // issuer is trusted but the certificate names another host. The codes keep the two apart.
    const Row rows[] = {
        {"issued by an unknown authority", stranger.issue(), UrlErrorCode::serverCertificateHasUnknownRoot},
        {"issued for another host", authority->issue({QStringLiteral("elsewhere.example")}),
         UrlErrorCode::serverCertificateUntrusted},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The identity is fixed when a server is made, so each row needs its own server beside the
        // fixture's.
        HttpsTestServer other(row.identity);
        ASSERT_TRUE(other.listen());
        other.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));
        EXPECT_PLATFORM_ERROR(runTask(trustingSession().data(other.url(QStringLiteral("/feed.xml")))),
                              IsPlatformError(PlatformError::urlDomain, row.code));
        // The refusal comes during the TLS handshake, before the path or any header is sent to the
        // wrong server.
        EXPECT_EQ(other.requestCount(QStringLiteral("/feed.xml")), 0);
    }
}

TEST_F(UrlSessionTest, TheSystemTrustStoreAloneDoesNotKnowTheTestAuthority)
{
    server.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));
    // A plain session, without the test authority added. Its failure shows that the other tests
    // succeed through that added trust and not because verification is off.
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
    // The plain http row points at the port of the running server, so a request sent by mistake
    // would have somewhere to arrive.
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
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UrlSessionTest, ARefusedConnectionCannotConnect)
{
    QTcpServer closed;
    // With no port given, the system picks a free one. It must be read before close(), after which
    // serverPort() gives 0; nothing then listens at the address.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl url(QStringLiteral("https://127.0.0.1:%1/feed.xml").arg(closed.serverPort()));
    closed.close();
    EXPECT_PLATFORM_ERROR(runTask(trustingSession().data(url)),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::cannotConnectToHost));
}

} // namespace
