/*
 * Checks that property lists survive writing and reading, and that propertyListFromData() answers
 * with no value for broken or hostile input. The hostile lists, binary and XML, sit on both sides
 * of the accepted nesting depth, so a limit that moves either way fails a row.
 */
#include "platform/plist/propertylist.h"

#include "tests/support/binaryplists.h"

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

// libplist reads nesting by recursion and copies a shared object at each use: these would
// exhaust the stack or the memory of the reader, so they are refused before it sees them.
TEST(PropertyList, BinaryListsOfHostileShapeAreNothing)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        bool read;
    };
    // The depth limit lies between the rows built with 65 and 66. Sharing multiplies: 14 uses on 4
    // levels make 14^4 = 38416 copies, which is still read, while doubling over some 60 levels
    // would make more than 10^17 from a tiny file. The last row puts 0x7f bytes where the 32-byte
    // trailer belongs, so its offsets point far past the data.
    const Row rows[] = {
        {"arrays nested 64 deep", BinaryPlists::nestedArrays(65, 1), true},
        {"an array shared by 14 uses on each of 4 levels", BinaryPlists::nestedArrays(5, 14), true},
        {"arrays nested 100000 deep", BinaryPlists::nestedArrays(100000, 1), false},
        {"arrays nested 66 deep", BinaryPlists::nestedArrays(66, 1), false},
        {"an array used twice on each of 60 levels", BinaryPlists::nestedArrays(60, 2), false},
        {"an array holding itself", BinaryPlists::list({BinaryPlists::array({0})}), false},
        {"a reference past the last object", BinaryPlists::list({BinaryPlists::array({1})}), false},
        {"an offset table past the end", BinaryPlists::list({BinaryPlists::array({})}).chopped(40) + QByteArray(32, '\x7f'), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(propertyListFromData(row.bytes).has_value(), row.read);
    }
}

// Opening and closing tags balance, so a refusal comes from the depth and not from broken XML.
QByteArray nestedXmlArrays(int depth, const QByteArray &inside = {})
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(depth) + inside
        + QByteArray("</array>").repeated(depth) + "</plist>";
}

// The same for XML: a few megabytes of open tags crash libplist, however the closing tags
// are disguised.
TEST(PropertyList, XmlListsNestedTooDeepAreNothing)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        bool read;
    };
    const QByteArray hidden = "<!-- </array> --><![CDATA[</array>]]><string a=\"></array>\">x</string>";
    // 3 << 20 >> 4 is 196608 levels, at 15 bytes for each pair of tags about 3 MB. In the hidden
    // row 1 + 66 arrays are open, though a plain search for closing tags would find more of those
    // than of opening ones. The last row never goes deeper than 2, but counting each <array/> as
    // left open would pass the limit.
    const Row rows[] = {
        {"arrays nested 65 deep", nestedXmlArrays(65), true},
        {"arrays nested 66 deep", nestedXmlArrays(66), false},
        {"3 MB of nested arrays", nestedXmlArrays(3 << 20 >> 4), false},
        {"closing tags hidden in a comment, character data and an attribute",
         QByteArray("<?xml version=\"1.0\"?><plist><array>") + (hidden + "<array>").repeated(66) + "</plist>", false},
        {"empty arrays side by side", nestedXmlArrays(1, QByteArray("<array/><array></array>").repeated(200)), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(propertyListFromData(row.bytes).has_value(), row.read);
    }
}

} // namespace
