/*
 * Pins down how versions are ordered and what shape the installer's constants have. A table gives
 * pairs with the expected sign, and one test runs each pair through compareVersions() in both
 * directions and through isVersionAscending(), so the two functions cannot drift apart.
 */
#include "kit/config/installerconfig.h"
#include "kit/config/versionordering.h"

#include "tests/support/textmatchers.h"

#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

// Only the sign is fixed: compareVersions() may return any positive or negative number.
struct OrderCase {
    const char *lhs;
    const char *rhs;
    int expected; // sign of the comparison
};

constexpr OrderCase orderCases[] = {
    {"1.9", "1.10", -1},
    {"10", "9", 1},
    {"1.2.3", "1.2.3", 0},
    {"14.0", "14.0.0", -1},          // a proper prefix orders first
    {"", "0", -1},
    {"01", "1", 0},                  // digit runs compare by value
    {"1.010", "1.9", 1},
    {"2.0b1", "2.0b2", -1},
    {"2.0B1", "2.0b1", -1},          // case-sensitive: 'B' before 'b'
    {"1a", "12", -1},                // 1 < 12 before the letter is reached
    {"a", "1", 1},                   // letters after digits by character code
    {"99999999999999999999999999999", "100000000000000000000000000000", -1}, // no overflow
    {"18446744073709551616", "18446744073709551615", 1},
    {"000000000000000000000000000007", "7", 0},
};

TEST(VersionOrdering, ComparesLikeNumericSearch)
{
    for (const OrderCase &row : orderCases) {
        SCOPED_TRACE(std::string(row.lhs) + " vs " + row.rhs);
        const QString lhs = QString::fromLatin1(row.lhs);
        const QString rhs = QString::fromLatin1(row.rhs);
        // Reduces the result to -1, 0 or 1: for 5 this is 1 - 0 = 1, for -5 it is 0 - 1 = -1.
        const int sign = [](int v) { return (v > 0) - (v < 0); }(compareVersions(lhs, rhs));
        EXPECT_EQ(sign, row.expected);
        // Swapping the sides must flip the sign; equal pairs such as "01" and "1" stay at 0.
        EXPECT_EQ((compareVersions(rhs, lhs) > 0) - (compareVersions(rhs, lhs) < 0), -row.expected);
        // Strictly ascending, so equal versions give false.
        EXPECT_EQ(isVersionAscending(lhs, rhs), row.expected < 0);
    }
}

TEST(InstallerConfig, ConstantsHaveTheirFixedShape)
{
    const QUrl &feed = InstallerConfig::appcastURL();
    EXPECT_EQ(feed.scheme(), QStringLiteral("https"));
    EXPECT_EQ(feed.path(), QStringLiteral("/downloads/desktop/appcast.xml"));
    EXPECT_FALSE(feed.host().isEmpty());
    EXPECT_EQ(InstallerConfig::applicationPath(), QStringLiteral("/Applications/Corvane.app"));
    EXPECT_THAT(InstallerConfig::bundleIdentifier(), Text(HasSubstr(".")));
    EXPECT_EQ(&InstallerConfig::appcastURL(), &feed); // built once
}

} // namespace
