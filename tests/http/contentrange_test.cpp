#include "platform/http/contentrange.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(ContentRange, OnlyACompleteByteRangeInsideItsTotalParses)
{
    struct Row {
        const char *value;
        std::optional<std::array<qint64, 3>> range;
    };
    const Row rows[] = {
        {"bytes 900-999/1000", std::array<qint64, 3>{900, 999, 1000}},
        {"  bytes 0-0/1 ", std::array<qint64, 3>{0, 0, 1}},
        {"bytes 900-999/*", std::nullopt},
        {"bytes */1000", std::nullopt},
        {"bytes 900-1000/1000", std::nullopt},
        {"bytes 999-900/1000", std::nullopt},
        {"bytes 900-999/1000x", std::nullopt},
        {"bytes -1-999/1000", std::nullopt},
        {"items 900-999/1000", std::nullopt},
        {"bytes 0-1/99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.value);
        const std::optional<ContentRange> range = parseContentRange(row.value);
        ASSERT_EQ(range.has_value(), row.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, (*row.range)[0]);
            EXPECT_EQ(range->last, (*row.range)[1]);
            EXPECT_EQ(range->total, (*row.range)[2]);
        }
    }
}

TEST(ContentRange, OnlyStrongPrintableValidatorsAreSentBack)
{
    EXPECT_TRUE(isUsableValidator("\"abc-123\""));
    EXPECT_TRUE(isUsableValidator("Wed, 21 Oct 2015 07:28:00 GMT"));
    EXPECT_FALSE(isUsableValidator("W/\"abc\""));
    EXPECT_FALSE(isUsableValidator(""));
    EXPECT_FALSE(isUsableValidator("\"a\r\nX-Injected: 1\""));
}

} // namespace
