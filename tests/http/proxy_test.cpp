#include "platform/http/proxyaddress.h"
#include "platform/http/urlsession.h"

#include "tests/support/httpsservertest.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"
#include "tests/support/tunnelproxy.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Response = HttpsTestServer::Response;

namespace {

using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ProxyAddressTest, EntriesOfTheSystemsListBecomeWaysOut)
{
    struct Row {
        const char *name;
        QString entry;
        std::optional<QByteArray> curlProxy; // nothing: the entry is skipped
        QByteArray user = {};
        QByteArray password = {};
    };
    const Row rows[] = {
        {"direct", QStringLiteral("direct://"), QByteArray()},
        {"http with its port", QStringLiteral("http://proxy.example:8080"), "http://proxy.example:8080"},
        {"http without a port", QStringLiteral("http://proxy.example"), "http://proxy.example:80"},
        {"credentials apart, decoded", QStringLiteral("http://me:p%40ss@proxy.example:3128"),
         "http://proxy.example:3128", "me", "p@ss"},
        {"socks resolves through the proxy", QStringLiteral("socks://proxy.example:1080"),
         "socks5h://proxy.example:1080"},
        {"socks5 without a port", QStringLiteral("socks5://proxy.example"), "socks5h://proxy.example:1080"},
        {"IPv6 literal", QStringLiteral("http://[::1]:3128"), "http://[::1]:3128"},
        {"a scheme libcurl does not speak", QStringLiteral("ftp://proxy.example:21"), std::nullopt},
        {"no host", QStringLiteral("http://:3128"), std::nullopt},
        {"not an address", QStringLiteral("PROXY proxy.example:3128"), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ProxyAddress> address = parseProxyAddress(row.entry);
        ASSERT_EQ(address.has_value(), row.curlProxy.has_value());
        if (!address)
            continue;
        EXPECT_EQ(address->curlProxy, *row.curlProxy);
        EXPECT_EQ(address->user, row.user);
        EXPECT_EQ(address->password, row.password);
        EXPECT_THAT(address->shown(), Text(Not(HasSubstr("@"))));
    }
    EXPECT_TRUE(proxyCandidates({QStringLiteral("ftp://proxy.example")}).constFirst().isDirect());
}

class UrlSessionProxyTest : public HttpsServerTest
{
protected:
    void SetUp() override
    {
        HttpsServerTest::SetUp();
        ASSERT_TRUE(proxy.listen());
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        closedPort = closed.serverPort();
        closed.close();
        server.route(QStringLiteral("/feed.xml"), Response::ok("<rss/>"));
    }

    QString viaProxy() const { return QStringLiteral("http://127.0.0.1:%1").arg(proxy.port()); }
    QString unreachable() const { return QStringLiteral("http://127.0.0.1:%1").arg(closedPort); }

    // A session whose lookup gives `entries` for every address, counting the lookups.
    UrlSession sessionWith(QStringList entries)
    {
        return trustingSession().setProxyLookup([entries, lookups = lookups](const QUrl &url) {
            lookups->append(url);
            return entries;
        });
    }

    TunnelProxy proxy;
    QTcpServer closed;
    quint16 closedPort = 0;
    std::shared_ptr<QList<QUrl>> lookups = std::make_shared<QList<QUrl>>();
};

TEST_F(UrlSessionProxyTest, TheFirstWayOutThatCanBeReachedCarriesTheTransfer)
{
    struct Row {
        const char *name;
        QStringList entries;
        qsizetype tunnels;
        bool socks = false;
    };
    const Row rows[] = {
        {"direct", {QStringLiteral("direct://")}, 0},
        {"nothing usable is direct", {QStringLiteral("ftp://127.0.0.1:21")}, 0},
        {"http", {viaProxy()}, 1},
        {"socks5", {QStringLiteral("socks5://127.0.0.1:%1").arg(proxy.port())}, 1, true},
        {"an unreachable one first, then a working one", {unreachable(), viaProxy()}, 1},
        {"an unreachable one first, then direct", {unreachable(), QStringLiteral("direct://")}, 0},
    };
    qsizetype tunnelsBefore = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse response = runTask(sessionWith(row.entries).data(server.url(QStringLiteral("/feed.xml"))));
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_EQ(response.body, "<rss/>");
        ASSERT_EQ(proxy.tunnels().size() - tunnelsBefore, row.tunnels);
        if (row.tunnels > 0) {
            EXPECT_EQ(proxy.tunnels().constLast().socks, row.socks);
            EXPECT_THAT(proxy.tunnels().constLast().target, Text(EndsWith(':' + std::to_string(server.port()))));
        }
        tunnelsBefore = proxy.tunnels().size();
    }
}

TEST_F(UrlSessionProxyTest, CredentialsReachTheProxyAndNoDescription)
{
    proxy.requireAuthorization("Basic " + QByteArray("me:secret").toBase64());
    const QString withCredentials = QStringLiteral("http://me:secret@127.0.0.1:%1").arg(proxy.port());
    const HttpResponse response =
        runTask(sessionWith({withCredentials}).data(server.url(QStringLiteral("/feed.xml"))));
    EXPECT_EQ(response.body, "<rss/>");

    struct Row {
        const char *name;
        QString entry;
        QString shown;
    };
    const Row rows[] = {
        {"wrong credentials (407)", QStringLiteral("http://me:wrong-secret@127.0.0.1:%1").arg(proxy.port()),
         QStringLiteral("127.0.0.1:%1").arg(proxy.port())},
        {"unreachable", QStringLiteral("http://me:secret@127.0.0.1:%1").arg(closedPort),
         QStringLiteral("127.0.0.1:%1").arg(closedPort)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        try {
            runTask(sessionWith({row.entry}).data(server.url(QStringLiteral("/feed.xml"))));
            ADD_FAILURE() << "the transfer succeeded";
        } catch (const PlatformError &error) {
            EXPECT_EQ(error.domain(), PlatformError::urlDomain);
            EXPECT_THAT(error.description(),
                        Text(AllOf(HasSubstr("via proxy " + row.shown.toStdString()), Not(HasSubstr("secret")))));
        }
    }
}

TEST_F(UrlSessionProxyTest, AProxyRefusingTheTunnelFailsTheTransfer)
{
    proxy.refuseAll();
    EXPECT_PLATFORM_ERROR(runTask(sessionWith({viaProxy(), QStringLiteral("direct://")})
                                      .data(server.url(QStringLiteral("/feed.xml")))),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::networkConnectionLost,
                                          ::testing::HasSubstr(QStringLiteral("via proxy 127.0.0.1:%1").arg(proxy.port()).toStdString())));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UrlSessionProxyTest, EachHostIsLookedUpOncePerSessionRedirectsIncluded)
{
    // The redirect leads to another host name of the same server; only that one goes
    // through the proxy.
    server.route(QStringLiteral("/old"), Response::redirect(server.url(QStringLiteral("/feed.xml"), QStringLiteral("localhost"))));
    UrlSession session = trustingSession().setProxyLookup([this, lookups = lookups](const QUrl &url) {
        lookups->append(url);
        return url.host() == QLatin1String("localhost") ? QStringList{viaProxy()} : QStringList{QStringLiteral("direct://")};
    });
    for (int i = 0; i < 2; ++i) {
        const HttpResponse response = runTask(session.data(server.url(QStringLiteral("/old"))));
        EXPECT_EQ(response.url, server.url(QStringLiteral("/feed.xml"), QStringLiteral("localhost")));
        EXPECT_EQ(response.body, "<rss/>");
    }
    ASSERT_EQ(lookups->size(), 2);
    EXPECT_EQ(lookups->at(0), server.url(QStringLiteral("/old")));
    EXPECT_EQ(lookups->at(1).host(), QStringLiteral("localhost"));
    ASSERT_EQ(proxy.tunnels().size(), 2);
    EXPECT_EQ(proxy.tunnels().constFirst().target, "localhost:" + QByteArray::number(server.port()));
}

TEST_F(UrlSessionProxyTest, ALookupThatDoesNotAnswerTimesOutLikeASilentTransfer)
{
    const auto gate = std::make_shared<QSemaphore>();
    UrlSession session = trustingSession(300ms).setProxyLookup([gate](const QUrl &) {
        gate->acquire();
        return QStringList{QStringLiteral("direct://")};
    });
    EXPECT_PLATFORM_ERROR(runTask(session.data(server.url(QStringLiteral("/feed.xml")))),
                          IsPlatformError(PlatformError::urlDomain, UrlErrorCode::timedOut));
    EXPECT_TRUE(server.requests().isEmpty());
    gate->release();
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace
