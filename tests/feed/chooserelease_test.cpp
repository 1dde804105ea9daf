#include "kit/feed/chooserelease.h"

#include "kit/failure/installererror.h"
#include "tests/feed/printers.h"
#include "tests/support/matchers.h"
#include "tests/support/runtask.h"

#include <gtest/gtest.h>

namespace {

using ::testing::Matcher;
using ::testing::StartsWith;
using ::testing::Throws;

const QUrl feedUrl(QStringLiteral("https://downloads.corvane.example/downloads/desktop/appcast.xml"));

QByteArray item(const char *version, const char *minimum = nullptr)
{
    QByteArray xml = QByteArray("<item><sparkle:version>") + version + "</sparkle:version>";
    if (minimum)
        xml += QByteArray("<sparkle:minimumSystemVersion>") + minimum + "</sparkle:minimumSystemVersion>";
    return xml + "<enclosure url=\"https://cdn.example/Corvane-" + version + ".dmg\"/></item>";
}

QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\"?><rss xmlns:sparkle=\"http://corvane.example/xml-namespaces/sparkle\">"
           "<channel><title>Corvane</title>"
        + items + "</channel></rss>";
}

// A fetch that answers at once with `status` and `body`, and counts its calls.
FetchAppcast answering(int status, QByteArray body, int *calls = nullptr)
{
    return [=](const QUrl &url) -> QCoro::Task<HttpResponse> {
        if (calls)
            ++*calls;
        co_return HttpResponse{body, status, url};
    };
}

AppcastRelease choose(FetchAppcast fetch, const QString &system = QStringLiteral("13.6.1"))
{
    return runTask(chooseRelease(feedUrl, std::move(fetch), system));
}

TEST(ChooseReleaseTest, ChoosesTheNewestReleaseThisSystemSupports)
{
    int calls = 0;
    const AppcastRelease chosen = choose(answering(200, feed(item("3.0", "14.0") + item("2.5", "12.0")), &calls));
    EXPECT_EQ(chosen, (AppcastRelease{QStringLiteral("2.5"), QStringLiteral("12.0"),
                                      QUrl(QStringLiteral("https://cdn.example/Corvane-2.5.dmg")), std::nullopt, std::nullopt}));
    EXPECT_EQ(calls, 1);
}

TEST(ChooseReleaseTest, FailsWithTheFailureForEachKindOfAnswer)
{
    const std::string noRelease = "The list of releases at "
                                  "https://downloads.corvane.example/downloads/desktop/appcast.xml"
                                  " names no release.";
    const auto fails = [](InstallFailure::Case kind, const char *payload = "") -> Matcher<const Work &> {
        return Throws<InstallFailure>(IsFailure(kind, payload));
    };
    const auto refuses = [](Matcher<const std::string &> sentence) -> Matcher<const Work &> {
        return Throws<InstallerError>(IsInstallerError(std::move(sentence)));
    };
    const auto unreadable = StartsWith("The list of releases could not be read: Optional(");
    using Case = InstallFailure::Case;
    struct Row {
        const char *name;
        int status;
        QByteArray body;
        Matcher<const Work &> outcome;
    };
    const QList<Row> rows = {
        {"404 with a good feed", 404, feed(item("1.0")), fails(Case::downloadFailed)},
        {"500 with a body that is not XML", 500, "oops", fails(Case::downloadFailed)},
        {"204", 204, "", fails(Case::downloadFailed)},
        {"another 2xx with a good feed", 203, feed(item("1.0")), fails(Case::downloadFailed)},
        {"an answer that is not HTTP", 0, feed(item("1.0")), fails(Case::downloadFailed)},
        {"200 with a body that is not XML", 200, "<html><body>Sorry", refuses(unreadable)},
        {"200 with an empty body", 200, "", refuses(unreadable)},
        {"a feed without items", 200, feed(""), refuses(noRelease)},
        {"items without version or enclosure", 200,
         feed("<item><enclosure url=\"https://cdn.example/a.dmg\"/></item><item><sparkle:version>2</sparkle:version></item>"),
         refuses(noRelease)},
        {"every release needs a newer system", 200, feed(item("3.0", "14.0") + item("3.1", "14.2")),
         fails(Case::unsupportedMacOS, "14.0")},
        {"the lowest minimum comes last", 200, feed(item("3.1", "14.2") + item("3.0", "14.0")),
         fails(Case::unsupportedMacOS, "14.0")},
        {"a minimum that is a name, carried as written", 200, feed(item("3.0", " Catalina\n")),
         fails(Case::unsupportedMacOS, "Catalina")},
        {"a version given only as an enclosure attribute", 200,
         feed("<item><enclosure sparkle:version=\"3.0\" url=\"https://cdn.example/Corvane-3.0.dmg\"/></item>"),
         refuses(noRelease)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THAT(Work([&] { choose(answering(row.status, row.body)); }), row.outcome);
    }
}

TEST(ChooseReleaseTest, TheFetchErrorPassesThroughUnchanged)
{
    const FetchAppcast failing = [](const QUrl &) -> QCoro::Task<HttpResponse> {
        throw PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::notConnectedToInternet,
                            QStringLiteral("offline"));
        co_return {};
    };
    EXPECT_PLATFORM_ERROR(choose(failing), IsPlatformError(PlatformError::urlDomain, UrlErrorCode::notConnectedToInternet));
}

} // namespace
