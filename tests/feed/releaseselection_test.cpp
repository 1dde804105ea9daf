#include "kit/feed/releaseselection.h"

#include "platform/processinfo.h"
#include "tests/feed/printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

std::optional<QString> text(std::optional<const char *> value)
{
    return value ? std::optional<QString>(QString::fromUtf8(*value)) : std::nullopt;
}

// An item named by its version and minimum; the address tells items of equal version apart.
AppcastItem item(const char *version, std::optional<const char *> minimum = std::nullopt, int copy = 0)
{
    return {QString::fromUtf8(version), text(minimum), std::nullopt,
            QStringLiteral("https://cdn.example/%1-%2.dmg").arg(QString::fromUtf8(version)).arg(copy).toUtf8(), std::nullopt,
            std::nullopt};
}

AppcastItem capped(AppcastItem item, const char *maximum)
{
    item.maximumSystemVersion = QString::fromUtf8(maximum);
    return item;
}

AppcastItem at(AppcastItem item, const char *url)
{
    item.url = url;
    return item;
}

std::optional<AppcastRelease> release(const AppcastItem &item)
{
    return item.release(QUrl(QStringLiteral("https://downloads.corvane.example/feed/appcast.xml")));
}

TEST(ReleaseSelectionTest, TheNewestReleaseThisSystemSupportsIsChosen)
{
    struct Row {
        const char *name;
        QString system;
        QList<AppcastItem> items;
        std::optional<AppcastItem> expected;
    };
    const QList<Row> rows = {
        {"a release for a newer system is skipped", QStringLiteral("13.6.1"),
         {item("3.0", "14.0"), item("2.5", "12.0")}, item("2.5", "12.0")},
        {"versions compare numerically", QStringLiteral("14.0.0"),
         {item("1.9"), item("1.10"), item("9.9")}, item("9.9")},
        {"10.0 is newer than 9.9", QStringLiteral("14.0.0"), {item("9.9"), item("10.0")}, item("10.0")},
        {"of equal versions the first listed wins", QStringLiteral("14.0.0"),
         {item("2.0", std::nullopt, 1), item("2.0", "11.0", 2)}, item("2.0", std::nullopt, 1)},
        {"a release without minimum qualifies anywhere", QStringLiteral("0.0.0"), {item("1.0")}, item("1.0")},
        {"an empty minimum qualifies", QStringLiteral("0.0.0"), {item("1.0", "")}, item("1.0", "")},
        {"a minimum of 14.0 is met by 14.0.0", QStringLiteral("14.0.0"), {item("1.0", "14.0")}, item("1.0", "14.0")},
        {"a minimum of 14.0.1 is not met by 14.0.0", QStringLiteral("14.0.0"), {item("1.0", "14.0.1")}, std::nullopt},
        {"an equal minimum is met", QStringLiteral("6.1.0"), {item("1.0", "6.1.0")}, item("1.0", "6.1.0")},
        {"nothing qualifies", QStringLiteral("12.0.0"), {item("3.0", "14.0"), item("2.0", "13.0")}, std::nullopt},
        {"no releases", QStringLiteral("14.0.0"), {}, std::nullopt},
        {"an empty version loses to any other", QStringLiteral("14.0.0"), {item(""), item("0")}, item("0")},
        {"a maximum below the system rules an item out", QStringLiteral("14.1.0"),
         {capped(item("5.0"), "14.0.9"), item("4.0")}, item("4.0")},
        {"a maximum equal to the system or above it does not", QStringLiteral("14.1.0"),
         {capped(item("4.0"), "14.1.0"), capped(item("5.0"), "15")}, capped(item("5.0"), "15")},
        {"a maximum of 14.1 admits 14.1.0", QStringLiteral("14.1.0"),
         {capped(item("5.0"), "14.1"), item("4.0")}, capped(item("5.0"), "14.1")},
        {"a maximum of 14 admits 14.0.0 but not 14.0.1", QStringLiteral("14.0.1"),
         {capped(item("5.0"), "14"), capped(item("4.0"), "14.0.1.0")}, capped(item("4.0"), "14.0.1.0")},
        {"a maximum of 14.10 does not admit 14.1.0's successors past it", QStringLiteral("14.10.1"),
         {capped(item("5.0"), "14.10"), item("4.0")}, item("4.0")},
        {"the newest with an unusable address gives way to the next", QStringLiteral("14.0.0"),
         {item("1.0"), at(item("3.0"), "http://cdn.example/3.dmg"), item("2.0"), at(item("2.5"), "")}, item("2.0")},
        {"a relative address resolves against the feed", QStringLiteral("14.0.0"),
         {at(item("2.0"), "../Corvane-2.0.dmg")}, at(item("2.0"), "https://downloads.corvane.example/Corvane-2.0.dmg")},
        {"no usable address at all", QStringLiteral("14.0.0"),
         {at(item("2.0"), "file:///tmp/a.dmg"), at(item("1.0"), "https:///a.dmg")}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QUrl feed(QStringLiteral("https://downloads.corvane.example/feed/appcast.xml"));
        EXPECT_EQ(newestSupportedRelease(row.items, row.system, feed), row.expected ? release(*row.expected) : std::nullopt);
    }
}

TEST(ReleaseSelectionTest, TheLowestMinimumIsTheFirstOfTheLowest)
{
    struct Row {
        const char *name;
        QList<AppcastItem> items;
        std::optional<QString> expected;
    };
    const QList<Row> rows = {
        {"ascending", {item("3.0", "14.0"), item("3.1", "14.2")}, QStringLiteral("14.0")},
        {"descending", {item("3.1", "14.2"), item("3.0", "14.0")}, QStringLiteral("14.0")},
        {"numeric order", {item("3.1", "14.10"), item("3.0", "14.9")}, QStringLiteral("14.9")},
        {"releases without minimum are skipped", {item("1.0"), item("3.0", "15")}, QStringLiteral("15")},
        {"equal minima keep the first as written", {item("1", "14.00"), item("2", "14.0")}, QStringLiteral("14.00")},
        {"no minimum at all", {item("1.0"), item("2.0")}, std::nullopt},
        {"items capped below the system are left out", {capped(item("3.0", "10.0"), "12.0"), item("3.1", "14.0")},
         QStringLiteral("14.0")},
        {"items without a usable address are left out", {at(item("3.0", "10.0"), "http://a/b.dmg"), item("3.1", "14.0")},
         QStringLiteral("14.0")},
        {"no releases", {}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lowestMinimumSystemVersion(row.items, QStringLiteral("13.0.0")), row.expected);
    }
}

TEST(ReleaseSelectionTest, TheSystemVersionAlwaysNamesThePatch)
{
    EXPECT_EQ(systemVersionString(OperatingSystemVersion{14, 5, 0}), QStringLiteral("14.5.0"));
    EXPECT_EQ(systemVersionString(OperatingSystemVersion{6, 1, 12}), QStringLiteral("6.1.12"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$")).match(systemVersionString()).hasMatch())
        << systemVersionString().toStdString();
}

} // namespace
