#include "platform/propertylist.h"

#include <gtest/gtest.h>

namespace {

TEST(PropertyList, ReadsWhatItWrites)
{
    const QVariantMap value{
        {QStringLiteral("CFBundleVersion"), QStringLiteral("12")},
        {QStringLiteral("flag"), true},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(3)}},
    };
    const auto parsed = propertyListFromData(xmlPropertyList(value));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toMap(), value);
}

TEST(PropertyList, GarbageIsNothing)
{
    for (const char *bytes : {"", "not a plist", "<?xml version=\"1.0\"?><plist><dict><key>a</key>", "bplist00\x01"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(propertyListFromData(QByteArray(bytes)));
    }
}

} // namespace
