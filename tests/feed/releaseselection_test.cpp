#include "kit/feed/releaseselection.h"

#include "platform/processinfo.h"
#include "tests/feed/printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// A release named by its version and minimum; the address tells releases of equal
// version apart.
AppcastRelease release(const char *version, std::optional<const char *> minimum = std::nullopt, int copy = 0)
{
    return {QString::fromUtf8(version),
            minimum ? std::optional<QString>(QString::fromUtf8(*minimum)) : std::nullopt,
            QUrl(QStringLiteral("https://cdn.example/%1-%2.dmg").arg(QString::fromUtf8(version)).arg(copy)),
            std::nullopt, std::nullopt};
}

TEST(ReleaseSelectionTest, TheNewestReleaseThisSystemSupportsIsChosen)
{
    struct Row {
        const char *name;
        QString system;
        QList<AppcastRelease> releases;
        std::optional<AppcastRelease> expected;
    };
    const QList<Row> rows = {
        {"a release for a newer system is skipped", QStringLiteral("13.6.1"),
         {release("3.0", "14.0"), release("2.5", "12.0")}, release("2.5", "12.0")},
        {"versions compare numerically", QStringLiteral("14.0.0"),
         {release("1.9"), release("1.10"), release("9.9")}, release("9.9")},
        {"10.0 is newer than 9.9", QStringLiteral("14.0.0"), {release("9.9"), release("10.0")}, release("10.0")},
        {"of equal versions the first listed wins", QStringLiteral("14.0.0"),
         {release("2.0", std::nullopt, 1), release("2.0", "11.0", 2)}, release("2.0", std::nullopt, 1)},
        {"a release without minimum qualifies anywhere", QStringLiteral("0.0.0"), {release("1.0")}, release("1.0")},
        {"an empty minimum qualifies", QStringLiteral("0.0.0"), {release("1.0", "")}, release("1.0", "")},
        {"a minimum of 14.0 is met by 14.0.0", QStringLiteral("14.0.0"), {release("1.0", "14.0")}, release("1.0", "14.0")},
        {"a minimum of 14.0.1 is not met by 14.0.0", QStringLiteral("14.0.0"), {release("1.0", "14.0.1")}, std::nullopt},
        {"an equal minimum is met", QStringLiteral("6.1.0"), {release("1.0", "6.1.0")}, release("1.0", "6.1.0")},
        {"nothing qualifies", QStringLiteral("12.0.0"), {release("3.0", "14.0"), release("2.0", "13.0")}, std::nullopt},
        {"no releases", QStringLiteral("14.0.0"), {}, std::nullopt},
        {"an empty version loses to any other", QStringLiteral("14.0.0"), {release(""), release("0")}, release("0")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(newestSupportedRelease(row.releases, row.system), row.expected);
    }
}

TEST(ReleaseSelectionTest, TheLowestMinimumIsTheFirstOfTheLowest)
{
    struct Row {
        const char *name;
        QList<AppcastRelease> releases;
        std::optional<QString> expected;
    };
    const QList<Row> rows = {
        {"ascending", {release("3.0", "14.0"), release("3.1", "14.2")}, QStringLiteral("14.0")},
        {"descending", {release("3.1", "14.2"), release("3.0", "14.0")}, QStringLiteral("14.0")},
        {"numeric order", {release("3.1", "14.10"), release("3.0", "14.9")}, QStringLiteral("14.9")},
        {"releases without minimum are skipped", {release("1.0"), release("3.0", "15")}, QStringLiteral("15")},
        {"equal minima keep the first as written", {release("1", "14.00"), release("2", "14.0")}, QStringLiteral("14.00")},
        {"no minimum at all", {release("1.0"), release("2.0")}, std::nullopt},
        {"no releases", {}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(lowestMinimumSystemVersion(row.releases), row.expected);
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
