/*
 * Checks how an appcast, the XML list of releases, is read and how one release is chosen from it.
 * Most tests are tables: a row names a case, holds a fragment or a whole document and states the
 * result, and a loop reports failures by row name. Fragments are wrapped by appcast() and go
 * either to parseAppcast(), which yields the list of releases, or through chosenFrom() to
 * releaseFromAnswer(), which picks one for a fixed feed address and system version. Later tests
 * hand whole documents straight to the parser to settle encodings, entities, malformed input and
 * the error text. The tests share helpers but no state.
 */
#include "kit/feed/chooserelease.h"
#include "kit/feed/parseappcast.h"

#include "kit/failure/installererror.h"
#include "tests/feed/printers.h"
#include "tests/support/matchers.h"

#include <QTemporaryFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::AllOf;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::Throws;

// An appcast around `items`, with the usual channel furniture the reader must ignore.
QByteArray appcast(const QByteArray &items)
{
    // The raw string opens on the same line as the XML declaration because XML allows a
    // declaration only at the very start of a document; a line break before it would make every
    // fragment unreadable. The sparkle prefix is declared here once, so fragments can use it
    // without declaring it themselves.
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://corvane.example/xml-namespaces/sparkle" xmlns:dc="http://purl.org/dc/elements/1.1/">
  <channel>
    <title>Corvane</title>
    <link>https://downloads.corvane.example/downloads/desktop/appcast.xml</link>
    <description>Most recent changes with links to updates.</description>
    <language>en</language>
)" + items
        + R"(
  </channel>
</rss>
)";
}

// Builds an expected release. An absent optional and an empty one mean different things:
// std::nullopt says the feed did not give the value, QString() says it was given but empty. For
// instance, an enclosure without a signature attribute expects std::nullopt, one with
// sparkle:edSignature="" expects QString().
AppcastRelease release(const char *version, std::optional<QString> minimum, const char *url,
                       std::optional<QString> signature = std::nullopt, std::optional<qint64> length = std::nullopt)
{
    // The values are matched to the members of AppcastRelease by position, so their order here
    // must follow the order of declaration there. The deltas are not given; the test that needs
    // them assigns them afterwards.
    return {QString::fromUtf8(version), std::move(minimum), QUrl(QString::fromUtf8(url)), std::move(signature), length};
}

// Settles what parseAppcast() makes of the children of an item, before any choice between
// releases. An item counts only if it ends up with both a version and a usable https address;
// otherwise it is left out without an error.
TEST(AppcastReaderTest, ReadsTheReleasesAsTheRulesSay)
{
    // The fragments spell these two addresses out again, since a raw string literal cannot refer
    // to a variable. A change here has to be repeated in the rows.
    const auto a = "https://cdn.example/Corvane-1.0.dmg";
    const auto b = "https://cdn.example/Corvane-2.0.dmg";
    struct Row {
        const char *name;
        QByteArray items;
        QList<AppcastRelease> expected;
    };
    // Some results follow from how text is gathered. In "1.<b>x</b>5" the start tag of b discards
    // "1.", then "x" and "5" are collected, which gives "x5". In "2.<![CDATA[9]]>0" the CDATA part
    // adds nothing, which gives "2.0". A length counts only as a positive whole number, so "-1",
    // "12x" and "0" all expect none. In the leak case the middle item has an address but no
    // version: state left over from the first item would make it appear as a second release "1".
    const QList<Row> rows = {
        {"two items in document order",
         R"(<item><title>2.0</title><pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>
              <sparkle:version>200</sparkle:version><sparkle:minimumSystemVersion>14.0</sparkle:minimumSystemVersion>
              <enclosure url="https://cdn.example/Corvane-2.0.dmg" length="123" type="application/octet-stream" sparkle:edSignature="abc=="/></item>
            <item><sparkle:version>100</sparkle:version><enclosure url="https://cdn.example/Corvane-1.0.dmg"/></item>)",
         {release("200", QStringLiteral("14.0"), b, QStringLiteral("abc=="), 123), release("100", std::nullopt, a)}},
        {"only https addresses are usable",
         R"(<item><sparkle:version>1</sparkle:version><enclosure url="http://cdn.example/Corvane-1.0.dmg"/></item>
            <item><sparkle:version>2</sparkle:version><enclosure url="file:///tmp/Corvane-2.0.dmg"/></item>
            <item><sparkle:version>3</sparkle:version><enclosure url="HTTPS://cdn.example/Corvane-1.0.dmg"/></item>
            <item><sparkle:version>4</sparkle:version><enclosure url="https:///Corvane-1.0.dmg"/></item>)",
         {release("3", std::nullopt, a)}},
        {"signature and size come with the last enclosure",
         R"(<item><sparkle:version>2</sparkle:version>
              <enclosure url="https://cdn.example/Corvane-1.0.dmg" length="5" sparkle:edSignature="old"/>
              <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>
            <item><sparkle:version>3</sparkle:version>
              <enclosure url="https://cdn.example/Corvane-2.0.dmg" length="-1" sparkle:edSignature=""/></item>
            <item><sparkle:version>4</sparkle:version>
              <enclosure url="https://cdn.example/Corvane-2.0.dmg" length="12x"/></item>
            <item><sparkle:version>5</sparkle:version>
              <enclosure url="https://cdn.example/Corvane-2.0.dmg" length="0"/></item>)",
         {release("2", std::nullopt, b), release("3", std::nullopt, b, QString()), release("4", std::nullopt, b),
          release("5", std::nullopt, b)}},
        {"duplicates are kept",
         R"(<item><sparkle:version>1</sparkle:version><enclosure url="https://cdn.example/Corvane-1.0.dmg"/></item>
            <item><sparkle:version>1</sparkle:version><enclosure url="https://cdn.example/Corvane-1.0.dmg"/></item>)",
         {release("1", std::nullopt, a), release("1", std::nullopt, a)}},
        {"texts are trimmed of blanks and line breaks",
         "<item><sparkle:version>\n\t 2.0 \u00a0\r\n</sparkle:version>"
         "<sparkle:minimumSystemVersion>  13.5\n</sparkle:minimumSystemVersion>"
         "<enclosure url=\"https://cdn.example/Corvane-2.0.dmg\"/></item>",
         {release("2.0", QStringLiteral("13.5"), b)}},
        {"empty version and empty minimum are kept as empty",
         R"(<item><sparkle:version></sparkle:version><sparkle:minimumSystemVersion/>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("", QString(), b)}},
        {"a version only as an enclosure attribute is no version",
         R"(<item><enclosure sparkle:version=" 2.0 " url="https://cdn.example/Corvane-2.0.dmg"/></item>
            <item><sparkle:version>1</sparkle:version><enclosure sparkle:version="9" url="https://cdn.example/Corvane-1.0.dmg"/></item>)",
         {release("1", std::nullopt, a)}},
        {"an item without enclosure is dropped",
         R"(<item><sparkle:version>2.0</sparkle:version></item>)", {}},
        {"an enclosure without url is no address",
         R"(<item><sparkle:version>2.0</sparkle:version><enclosure href="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {}},
        {"an enclosure whose url does not parse is no address",
         R"(<item><sparkle:version>2.0</sparkle:version><enclosure url=""/></item>
            <item><sparkle:version>2.1</sparkle:version><enclosure url="https://cdn.example/a b%zz.dmg"/></item>)",
         {}},
        {"the last enclosure wins",
         R"(<item><sparkle:version>2.0</sparkle:version><enclosure url="https://cdn.example/Corvane-1.0.dmg"/>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("2.0", std::nullopt, b)}},
        {"a later enclosure without url clears the address",
         R"(<item><sparkle:version>2.0</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/>
            <enclosure length="5"/></item>)",
         {}},
        {"the last version and minimum win",
         R"(<item><sparkle:version>1</sparkle:version><sparkle:minimumSystemVersion>12</sparkle:minimumSystemVersion>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/>
            <sparkle:version>2</sparkle:version><sparkle:minimumSystemVersion>13</sparkle:minimumSystemVersion></item>)",
         {release("2", QStringLiteral("13"), b)}},
        {"item state does not leak into the next item",
         R"(<item><sparkle:version>1</sparkle:version><sparkle:minimumSystemVersion>12</sparkle:minimumSystemVersion>
              <enclosure url="https://cdn.example/Corvane-1.0.dmg"/></item>
            <item><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>
            <item><sparkle:version>3</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("1", QStringLiteral("12"), a), release("3", std::nullopt, b)}},
        {"an item inside an item is only a child element",
         R"(<item><item><sparkle:version>1</sparkle:version><enclosure url="https://cdn.example/Corvane-1.0.dmg"/></item></item>)",
         {}},
        {"only what stands directly in an item counts",
         R"(<sparkle:version>9</sparkle:version><item><enclosure url="https://cdn.example/Corvane-1.0.dmg"/>
            <sparkle:version>1</sparkle:version></item><enclosure url="https://cdn.example/Corvane-2.0.dmg"/>)",
         {release("1", std::nullopt, a)}},
        {"another prefix for the sparkle namespace is not recognised",
         R"(<item xmlns:s="http://corvane.example/xml-namespaces/sparkle"><s:version>2.0</s:version>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {}},
        {"the sparkle prefix counts even when bound to another namespace",
         R"(<item xmlns:sparkle="urn:other"><sparkle:version>2.0</sparkle:version>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("2.0", std::nullopt, b)}},
        {"names are case-sensitive",
         R"(<Item><sparkle:Version>2.0</sparkle:Version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></Item>
            <item><sparkle:Version>2.0</sparkle:Version><Enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {}},
        {"an undeclared prefix is no error",
         R"(<item><sparkle:version>2.0</sparkle:version><undeclared:thing a:b="c"/>
            <enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("2.0", std::nullopt, b)}},
        {"CDATA beside text gives no text of its own",
         R"(<item><sparkle:version>2.<![CDATA[9]]>0</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("2.0", std::nullopt, b)}},
        {"CDATA gives no text",
         R"(<item><sparkle:version><![CDATA[2.0]]></sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("", std::nullopt, b)}},
        {"text before a child element is emptied by its start tag",
         R"(<item><sparkle:version>1.0<b/></sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>
            <item><sparkle:version>1.<b>x</b>5</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("", std::nullopt, b), release("x5", std::nullopt, b)}},
        {"character and predefined entities are text",
         R"(<item><sparkle:version>&#x32;&#46;0&lt;</sparkle:version><enclosure url="https://cdn.example/get?v=2&amp;f=dmg&#38;x=1"/></item>)",
         {release("2.0<", std::nullopt, "https://cdn.example/get?v=2&f=dmg&x=1")}},
        {"comments and processing instructions add no text",
         R"(<item><sparkle:version>2<!-- not 3 -->.0<?pi x?></sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)",
         {release("2.0", std::nullopt, b)}},
    };
    for (const Row &row : rows) {
        // All rows run inside one test, so the trace is what tells a failing row apart from the
        // others.
        SCOPED_TRACE(row.name);
        // The comparison covers number, order and content, so a row with an empty list demands
        // that nothing at all is read, and duplicates have to appear as often as the feed has
        // them.
        EXPECT_THAT(parseAppcast(appcast(row.items)), ElementsAreArray(row.expected));
    }
}

// The release chosen from `items` for a system of 14.2.0, or nothing when the feed names no
// release this installer may take.
std::optional<AppcastRelease> chosenFrom(const QByteArray &items)
{
    // The expected addresses of the rows with relative enclosures depend on this one. A path such
    // as files/x.dmg replaces the last segment, appcast.xml, and lands under /downloads/desktop/,
    // while /files/x.dmg starts again at the host.
    const QUrl feed(QStringLiteral("https://downloads.corvane.example/downloads/desktop/appcast.xml"));
    try {
        // The feed address is passed both as the address in the response and as the one asked for,
        // so no redirect plays a part in these cases.
        return releaseFromAnswer(HttpResponse{appcast(items), 200, feed}, feed, QStringLiteral("14.2.0"));
    } catch (const InstallerError &error) {
        // Having no release to offer is reported as an InstallerError, and so are other failures,
        // such as an unreadable document. Checking the end of the text keeps those from passing as
        // "nothing chosen". The expectation is not fatal, so the function can still return a value
        // after it fails.
        EXPECT_THAT(error.description(), Text(EndsWith(" names no release.")));
        return std::nullopt;
    }
}

// Runs each fragment through reading and choosing for system 14.2.0. Most rows put a candidate
// beside the plain release 2.0: getting 2.0 back shows that the candidate was passed over, not
// that the feed failed to be read.
TEST(AppcastReaderTest, TheReleaseChosenFromEachFragment)
{
    const QByteArray full = R"(<enclosure url="https://cdn.example/Corvane-3.0.dmg" length="300" sparkle:edSignature="full"/>)";
    // These stand one level below the item, inside their own block. If they counted as the item's
    // enclosures, the rule that the last one wins would turn the release into 3.0_from_2.5.patch
    // whenever the block follows the full image.
    const QByteArray deltas = R"(<sparkle:deltas>
          <enclosure url="https://cdn.example/3.0_from_2.0.patch" sparkle:deltaFrom="2.0" length="20" sparkle:edSignature="delta"/>
          <enclosure url="https://cdn.example/3.0_from_2.5.patch" sparkle:deltaFrom="2.5" length="25"/>
        </sparkle:deltas>)";
    const QByteArray older = R"(<item><sparkle:version>2.0</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)";
    // An item of version 4.0 with `inside` among its children.
    auto four = [](const QByteArray &inside) {
        // The extra children go before the enclosure, and the item is complete without them, so
        // whatever they contain is the only reason for 4.0 to be accepted or refused.
        return "<item><title>4.0</title><sparkle:version>4.0</sparkle:version>" + inside
            + R"(<enclosure url="https://cdn.example/Corvane-4.0.dmg"/></item>)";
    };
    struct Row {
        const char *name;
        QByteArray items;
        const char *version; // nullptr: no release
        const char *url = nullptr; // checked when given
    };
    // System limits are compared number by number: a maximum of 14.1.9 rules out 14.2.0, while
    // 14.2 counts as equal to it and admits it. An empty maximum or one like "15.x" rules the
    // release out. The system name is matched by case: in the row with "MacOS" that enclosure is
    // the last one, yet the .dmg before it is expected. In the row with line breaks around the
    // address, XML turns the literal break into a space but keeps &#9; and &#10; as a real tab and
    // line feed, so trimming has to cover all three.
    const Row rows[] = {
        {"delta enclosures after the full one", "<item><sparkle:version>3.0</sparkle:version>" + full + deltas + "</item>" + older,
         "3.0", "https://cdn.example/Corvane-3.0.dmg"},
        {"delta enclosures before the full one", "<item><sparkle:version>3.0</sparkle:version>" + deltas + full + "</item>" + older,
         "3.0", "https://cdn.example/Corvane-3.0.dmg"},
        {"a delta standing directly in the item is no image",
         R"(<item><sparkle:version>7.0</sparkle:version><enclosure url="https://cdn.example/7.0_from_6.0.patch" sparkle:deltaFrom="6.0"/></item>)"
             + older,
         "2.0"},
        {"a version inside an informational block is not the item's",
         R"(<item><sparkle:version>3.0</sparkle:version><sparkle:informationalUpdate><sparkle:version>2.5</sparkle:version></sparkle:informationalUpdate>)"
             + full + "</item>" + R"(<item><sparkle:version>2.9</sparkle:version><enclosure url="https://cdn.example/Corvane-2.9.dmg"/></item>)",
         "3.0", "https://cdn.example/Corvane-3.0.dmg"},
        {"informational for every installed version", four("<sparkle:informationalUpdate/>") + older, "2.0"},
        {"informational only below a version", four("<sparkle:informationalUpdate><sparkle:belowVersion>2.0</sparkle:belowVersion></sparkle:informationalUpdate>") + older,
         "4.0"},
        {"a beta", four("<sparkle:channel>beta</sparkle:channel>") + older, "2.0"},
        {"an empty channel is the default one", four("<sparkle:channel> </sparkle:channel>") + older, "4.0"},
        {"a channel deeper down is not the item's", four("<description><sparkle:channel>beta</sparkle:channel></description>") + older, "4.0"},
        {"another system's build",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure sparkle:os="windows" url="https://cdn.example/Corvane-4.0.msi"/></item>
            <item><sparkle:version>3.0</sparkle:version><enclosure sparkle:os="macos" url="https://cdn.example/Corvane-3.0.dmg"/></item>)",
         "3.0"},
        {"each system's enclosure in one item, this one's first",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure sparkle:os="macos" url="https://cdn.example/Corvane-4.0.dmg"/>
              <enclosure sparkle:os="windows" url="https://cdn.example/Corvane-4.0.msi" length="9" sparkle:edSignature="w"/></item>)"
             + older,
         "4.0", "https://cdn.example/Corvane-4.0.dmg"},
        {"each system's enclosure in one item, this one's last",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure sparkle:os="windows-x64" url="https://cdn.example/Corvane-4.0.msi"/>
              <enclosure url="https://cdn.example/Corvane-4.0.dmg"/><enclosure sparkle:os="MacOS" url="https://cdn.example/Corvane-4.0.zip"/></item>)"
             + older,
         "4.0", "https://cdn.example/Corvane-4.0.dmg"},
        {"a maximum above the system", four("<sparkle:maximumSystemVersion>15.0</sparkle:maximumSystemVersion>") + older, "4.0"},
        {"a maximum equal to the system", four("<sparkle:maximumSystemVersion>14.2.0</sparkle:maximumSystemVersion>") + older, "4.0"},
        {"a maximum below the system", four("<sparkle:maximumSystemVersion>14.1.9</sparkle:maximumSystemVersion>") + older, "2.0"},
        {"a malformed maximum", four("<sparkle:maximumSystemVersion>15.x</sparkle:maximumSystemVersion>") + older, "2.0"},
        {"an empty maximum", four("<sparkle:maximumSystemVersion/>") + older, "2.0"},
        {"a relative enclosure",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="files/Corvane%204.0.dmg"/></item>)", "4.0",
         "https://downloads.corvane.example/downloads/desktop/files/Corvane%204.0.dmg"},
        {"a relative enclosure from the host's root",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="/files/Corvane-4.0.dmg"/></item>)", "4.0",
         "https://downloads.corvane.example/files/Corvane-4.0.dmg"},
        {"an enclosure relative to the scheme",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="//mirror.example/Corvane-4.0.dmg"/></item>)", "4.0",
         "https://mirror.example/Corvane-4.0.dmg"},
        {"a relative enclosure is not taken further than https",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="http:Corvane-4.0.dmg"/></item>)" + older, "2.0"},
        {"spaces in the file name",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="https://cdn.example/Corvane 4.0 (Intel).dmg"/></item>)" + older,
         "4.0", "https://cdn.example/Corvane%204.0%20(Intel).dmg"},
        {"spaces in a relative address",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="files/Corvane 4.0.dmg"/></item>)" + older, "4.0",
         "https://downloads.corvane.example/downloads/desktop/files/Corvane%204.0.dmg"},
        {"blanks and line breaks around the address",
         "<item><sparkle:version>4.0</sparkle:version><enclosure url=\"\n    https://cdn.example/Corvane-4.0.dmg&#9;&#10;  \"/></item>"
             + older,
         "4.0", "https://cdn.example/Corvane-4.0.dmg"},
        {"a space in the host is no address",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="https://cdn example/Corvane-4.0.dmg"/></item>)" + older, "2.0"},
        {"a space in the scheme is no address",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="https ://cdn.example/Corvane-4.0.dmg"/></item>)" + older, "2.0"},
        {"a non-ASCII address",
         R"(<item><sparkle:version>4.0</sparkle:version><enclosure url="https://bücher.example/Résumé/Corvane-4.0.dmg?a=1&amp;b=%2B"/></item>)",
         "4.0", "https://xn--bcher-kva.example/R%C3%A9sum%C3%A9/Corvane-4.0.dmg?a=1&b=%2B"},
        {"the version as an attribute only",
         R"(<item><enclosure sparkle:version="4.0" url="https://cdn.example/Corvane-4.0.dmg"/></item>)" + older, "2.0"},
        {"a minimum with spaces inside, compared as written", four("<sparkle:minimumSystemVersion>14. 0</sparkle:minimumSystemVersion>") + older, "4.0"},
        {"a minimum with blanks around it", four("<sparkle:minimumSystemVersion>\n  14.0\n</sparkle:minimumSystemVersion>") + older,
         "4.0"},
        {"a minimum with letters that the system meets", four("<sparkle:minimumSystemVersion>7 (Sonoma)</sparkle:minimumSystemVersion>") + older,
         "4.0"},
        {"a minimum with letters that the system does not meet",
         four("<sparkle:minimumSystemVersion>15 (Sequoia)</sparkle:minimumSystemVersion>") + older, "2.0"},
        {"a minimum of 10 kB", four("<sparkle:minimumSystemVersion>" + QByteArray(10 * 1024, '1') + "</sparkle:minimumSystemVersion>") + older,
         "2.0"},
        {"a maximum of 14.2 admits 14.2.0", four("<sparkle:maximumSystemVersion>14.2</sparkle:maximumSystemVersion>") + older, "4.0"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<AppcastRelease> chosen = chosenFrom(row.items);
        if (!row.version) {
            EXPECT_EQ(chosen, std::nullopt);
            continue;
        }
        // Has to be fatal, because the next lines dereference the result. A row that fails here
        // ends the whole test, so the rows after it are not run.
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->version, QString::fromUtf8(row.version));
        // Rows leave the address out where the version alone shows which item was taken.
        if (row.url) {
            // The fully encoded form is compared because the default form decodes many escapes:
            // %C3%A9 would come back as a plain letter, and the rows about spaces and non-ASCII
            // names are about the exact encoding.
            EXPECT_EQ(chosen->url.toString(QUrl::FullyEncoded), QString::fromUtf8(row.url));
        }
    }
}

// Checks that the deltas of an item are collected in their own list and leave its image, signature
// and length alone, wherever the block stands among the item's children.
TEST(AppcastReaderTest, DeltasAreKeptAsideWithTheirRelease)
{
    const QByteArray full = R"(<enclosure url="https://cdn.example/Corvane-3.0.dmg" length="300" sparkle:edSignature="full"/>)";
    // Five entries, of which two are to survive. The others fall out for one reason each: an
    // enclosure for another system, an address that is not https, and a missing sparkle:deltaFrom.
    // The first entry also carries blanks around its version and a relative address.
    const QByteArray deltas = R"(<sparkle:deltas>
          <enclosure url="3.0-from-2.0.delta" sparkle:deltaFrom=" 2.0 " length="20" sparkle:edSignature="d20"/>
          <enclosure url="https://cdn.example/3.0-from-2.5.delta" sparkle:deltaFrom="2.5"/>
          <enclosure url="https://cdn.example/3.0-from-1.0.exe" sparkle:deltaFrom="1.0" sparkle:os="windows"/>
          <enclosure url="http://cdn.example/3.0-from-1.5.delta" sparkle:deltaFrom="1.5"/>
          <enclosure url="https://cdn.example/3.0-from-nothing.delta"/>
        </sparkle:deltas>)";
    // In document order. The " 2.0 " is trimmed and its address resolved against the feed's; the
    // second entry has neither signature nor length, which is expected as absent and not as empty
    // or zero.
    const QList<AppcastDelta> kept = {
        {QStringLiteral("2.0"), QUrl(QStringLiteral("https://downloads.corvane.example/downloads/desktop/3.0-from-2.0.delta")),
         QStringLiteral("d20"), 20},
        {QStringLiteral("2.5"), QUrl(QStringLiteral("https://cdn.example/3.0-from-2.5.delta")), std::nullopt, std::nullopt},
    };
    const QByteArray direct = R"(<enclosure url="https://cdn.example/e.delta" sparkle:deltaFrom="2.5" length="25"/>)";
    // Another full image with a length of 1 and no signature. It is placed first, so if it won
    // over the later one the address, the signature "full" and the length 300 would all differ.
    const QByteArray other = R"(<enclosure url="https://cdn.example/Corvane-3.0-old.dmg" length="1"/>)";
    struct Row {
        const char *name;
        QByteArray inside;
        QList<AppcastDelta> deltas;
    };
    const Row rows[] = {
        {"deltas after the full enclosure", full + deltas, kept},
        {"deltas before the full enclosure", deltas + full, kept},
        {"deltas between two full enclosures", other + deltas + full, kept},
        {"a delta directly in the item is neither image nor delta", full + direct, {}},
        {"a delta block nested deeper is not the item's", full + "<description>" + deltas + "</description>", {}},
    };
    // Shared by all rows, since the position of the deltas must not change anything but the list
    // of deltas. The signature and length are those of the full image; "d20" or 20 here would mean
    // that a delta had overwritten them.
    AppcastRelease expected = release("3.0", std::nullopt, "https://cdn.example/Corvane-3.0.dmg", QStringLiteral("full"), 300);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<AppcastRelease> chosen
            = chosenFrom("<item><sparkle:version>3.0</sparkle:version>" + row.inside + "</item>"
                         + R"(<item><sparkle:version>2.0</sparkle:version><enclosure url="https://cdn.example/Corvane-2.0.dmg"/></item>)");
        // Assigned for each row before the comparison, so the list of one row does not carry over
        // into the next.
        expected.deltas = row.deltas;
        // No check for a value is needed first: an empty optional simply compares unequal to a
        // release and fails the row.
        EXPECT_EQ(chosen, expected);
    }
}

// Well-formed XML is accepted whatever its root element is, even an HTML page, and gives an empty
// list. Only releaseFromAnswer() turns having nothing to choose from into an error.
TEST(AppcastReaderTest, AWellFormedDocumentWithoutItemsGivesNoReleases)
{
    // A braced list in a range-for needs elements of one type, so the literals are wrapped in
    // QByteArray to match what appcast() returns.
    for (const QByteArray &document : {appcast(""), QByteArray("<rss/>"), QByteArray("<?xml version='1.0'?><html><body>Moved</body></html>")}) {
        SCOPED_TRACE(document.toStdString());
        EXPECT_TRUE(parseAppcast(document).isEmpty());
    }
}

// The same feed is written in several encodings and must give the same release each time. The
// notes come to 12 * 1024 repeats of 10 bytes in UTF-8, 122880 in all, with characters of two and
// three bytes among them, so decoding has to hold up across the boundaries between pieces.
TEST(AppcastReaderTest, DocumentsInTheEncodingsPublishersUseAreRead)
{
    // Release notes long enough that the document reaches the parser in several pieces.
    const QString notes = QStringLiteral("Caf\u00e9 \u4e2d ").repeated(12 * 1024);
    // Builds the feed as text, to be encoded by the caller; the declared name must agree with the
    // encoding then used. The sparkle prefix is bound to some other namespace here, which the
    // reader accepts because it goes by the prefix.
    auto document = [&](const char *declared, const QString &lineEnd = QStringLiteral("\n")) {
        QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n<rss xmlns:sparkle=\"urn:x\"><channel>\n"
                                      "<item><description>%2</description>\n<sparkle:version>\n3.0\n</sparkle:version>\n"
                                      "<enclosure\n url=\"https://cdn.example/Corvan\u00e9-3.0.dmg\"\n length=\"5\"/></item>\n"
                                      "</channel></rss>\n")
                           .arg(QString::fromUtf8(declared), notes);
        // Replaces every line break, including those inside the enclosure tag and around the
        // version, so the CRLF rows also test trimming and attribute parsing.
        return text.replace(u'\n', lineEnd);
    };
    // Writes a byte order mark and then each 16-bit unit as two bytes. The mark is needed because
    // the declared name "UTF-16" does not say which byte comes first.
    auto utf16 = [](const QString &text, bool bigEndian) {
        QByteArray bytes = bigEndian ? QByteArray("\xfe\xff") : QByteArray("\xff\xfe");
        for (const QChar c : text) {
            // For U+4E2D the high byte is 4E and the low byte 2D: written 4E 2D in big-endian
            // order and 2D 4E in little-endian order.
            const char high = char(c.unicode() >> 8), low = char(c.unicode() & 0xff);
            // The length of 1 is passed explicitly because the high byte of an ASCII character is
            // zero, and a QByteArray made from a plain C string would end at that zero.
            bytes += bigEndian ? QByteArray{&high, 1} + low : QByteArray{&low, 1} + high;
        }
        return bytes;
    };
    // Latin-1 has no Chinese characters: those notes are written as references.
    auto latin1 = [&](const char *declared) {
        // The replacement has to come before toLatin1(), which cannot keep a character outside
        // Latin-1. The é stays as it is: it is byte E9 in both ISO-8859-1 and windows-1252, so one
        // conversion serves both rows.
        return document(declared).replace(QStringLiteral("\u4e2d"), QStringLiteral("&#x4e2d;")).toLatin1();
    };
    struct Row {
        const char *name;
        QByteArray document;
    };
    const Row rows[] = {
        {"UTF-8 with a byte order mark", "\xef\xbb\xbf" + document("utf-8").toUtf8()},
        {"UTF-8 with CRLF line ends", document("UTF-8", QStringLiteral("\r\n")).toUtf8()},
        {"UTF-16, little-endian", utf16(document("UTF-16"), false)},
        {"UTF-16, big-endian, CRLF line ends", utf16(document("utf-16", QStringLiteral("\r\n")), true)},
        {"ISO-8859-1", latin1("ISO-8859-1")},
        {"windows-1252", latin1("windows-1252")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The é in the file name reveals a wrong decoding: UTF-8 bytes taken for Latin-1 would
        // give %C3%83%C2%A9 instead of %C3%A9.
        EXPECT_THAT(parseAppcast(row.document),
                    ElementsAreArray({release("3.0", std::nullopt, "https://cdn.example/Corvan%C3%A9-3.0.dmg", std::nullopt, 5)}));
    }
}

// Entities declared in the document itself are expanded, in text and in attributes. References to
// a file either add nothing or make the document unreadable, but the content of the file must not
// show up in a release.
TEST(AppcastReaderTest, DeclaredEntitiesExpandButNothingOutsideTheDocumentIsRead)
{
    QTemporaryFile secret;
    ASSERT_TRUE(secret.open());
    // The content would leave a trace whichever way it was used: as declarations it defines v as
    // 7.7, as text it holds 9.9. No row expects either value.
    secret.write("<!ENTITY v '7.7'>9.9");
    // Closing writes the buffered text to disk, so the file really holds it while the documents
    // are parsed. It stays there until the object goes out of scope at the end of the test.
    secret.close();
    const QByteArray path = secret.fileName().toUtf8();
    struct Row {
        const char *name;
        QByteArray document;
        std::optional<QString> version; // nothing: the document is refused
    };
    const Row rows[] = {
        {"internal entity",
         "<!DOCTYPE rss [<!ENTITY v '2.0'>]><rss><item><sparkle:version>&v;</sparkle:version>"
         "<enclosure url='https://cdn.example/c.dmg'/></item></rss>",
         QStringLiteral("2.0")},
        {"external entity",
         "<!DOCTYPE rss [<!ENTITY v SYSTEM '" + path + "'>]><rss><item><sparkle:version>&v;</sparkle:version>"
         "<enclosure url='https://cdn.example/c.dmg'/></item></rss>",
         QString()},
        {"external DTD",
         "<!DOCTYPE rss SYSTEM '" + path + "'><rss><item><sparkle:version>&v;</sparkle:version>"
         "<enclosure url='https://cdn.example/c.dmg'/></item></rss>",
         QString()},
        // The entity the unread declarations would have declared counts as undeclared.
        {"external parameter entity",
         "<!DOCTYPE rss [<!ENTITY % p SYSTEM '" + path + "'> %p;]><rss><item><sparkle:version>&v;</sparkle:version>"
         "<enclosure url='https://cdn.example/c.dmg'/></item></rss>",
         std::nullopt},
        {"internal entity in an attribute",
         "<!DOCTYPE rss [<!ENTITY v '2.0'><!ENTITY h 'cdn.example'>]><rss><item><sparkle:version>&v;</sparkle:version>"
         "<enclosure url='https://&h;/c.dmg'/></item></rss>",
         QStringLiteral("2.0")},
        {"external entity in an attribute",
         "<!DOCTYPE rss [<!ENTITY h SYSTEM '" + path + "'>]><rss><item><sparkle:version>1</sparkle:version>"
         "<enclosure url='https://&h;/c.dmg'/></item></rss>",
         std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Refused documents are dealt with first, since the lines below dereference the expected
        // version.
        if (!row.version) {
            EXPECT_THROW(parseAppcast(row.document), InstallerError);
            continue;
        }
        const QList<AppcastRelease> releases = parseAppcast(row.document);
        // Fatal, because the first element is accessed next.
        ASSERT_EQ(releases.size(), 1);
        EXPECT_EQ(releases[0].version, *row.version);
        EXPECT_EQ(releases[0].url, QUrl(QStringLiteral("https://cdn.example/c.dmg")));
    }
}

// Unlike a feed without items, which gives an empty list, these documents must end in an
// InstallerError that carries the parser's message and position.
TEST(AppcastReaderTest, DocumentsThatAreNotWellFormedCannotBeRead)
{
    // Builds nine levels of entities, b to j, each naming the one before it ten times. The
    // document stays below 1 kB, yet expanding &j; would give 10^9 copies of the text of a.
    QByteArray laughs = "<!DOCTYPE rss [<!ENTITY a 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'>";
    for (char level = 'b'; level <= 'j'; ++level) {
        laughs += QByteArray("<!ENTITY ") + level + " '";
        // Subtracting from a char gives an int, so the cast is needed to get a letter back: at
        // level 'c' this appends "&b;" ten times.
        for (int i = 0; i < 10; ++i)
            laughs += QByteArray("&") + char(level - 1) + ';';
        laughs += "'>";
    }
    laughs += "]><rss><item><sparkle:version>&j;</sparkle:version></item></rss>";

    struct Row {
        const char *name;
        QByteArray document;
    };
    // Not every row breaks the grammar: the nested elements are all closed and the chain of
    // entities is properly declared, so those two are refused only for exceeding the parser's
    // limits. The truncated feed is cut after 200 bytes, which falls in the channel's title,
    // before the item begins.
    const Row rows[] = {
        {"empty body", ""},
        {"white space only", " \n\t"},
        {"plain text", "Service temporarily unavailable"},
        {"JSON", R"({"releases": []})"},
        {"HTML that is not XML", "<html><body><p>Not found<br></body></html>"},
        {"truncated", appcast("<item><sparkle:version>2.0</sparkle:version>").left(200)},
        {"mismatched tags", "<rss><channel></rss></channel>"},
        {"two roots", "<rss/><rss/>"},
        {"undeclared entity", "<rss><item>&nbsp;</item></rss>"},
        {"attribute given twice", "<rss><enclosure url='a' url='b'/></rss>"},
        {"unsupported encoding", "<?xml version='1.0' encoding='EBCDIC-US'?><rss/>"},
        {"control character", "<rss>\x01</rss>"},
        {"entity expansion bomb", laughs},
        {"nesting deeper than the parser's bound", "<rss>" + QByteArray("<a>").repeated(1000) + QByteArray("</a>").repeated(1000) + "</rss>"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Throws makes the call itself, so the parse is handed over as a callable. The expected
        // text ends in two brackets: the first closes "(line ...", the second closes "Optional(".
        EXPECT_THAT(Work([&] { parseAppcast(row.document); }),
                    Throws<InstallerError>(IsInstallerError(AllOf(
                        StartsWith("The list of releases could not be read: Optional("), HasSubstr(" (line "), EndsWith("))")))));
    }
}

// Fixes the exact wording: a message is put inside Optional(...) without quotation marks, and a
// missing one is written as nil.
TEST(AppcastReaderTest, TheParserErrorIsWrittenAsAnOptionalValue)
{
    EXPECT_EQ(appcastReadFailureDescription(QStringLiteral("Premature end of document.")),
              QStringLiteral("The list of releases could not be read: Optional(Premature end of document.)"));
    EXPECT_EQ(appcastReadFailureDescription(std::nullopt), QStringLiteral("The list of releases could not be read: nil"));
}

} // namespace
