// Property lists that once aborted the process: text holding U+0000, which libplist's
// copying getters refuse with an assertion.
#include "platform/bundle.h"
#include "platform/plist/propertylist.h"

#include "tests/support/matchers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;

// {"é\0b": "é\0d"}, both written as UTF-16.
const QByteArray utf16WithNul = QByteArray::fromHex(
    "62706c6973743030d101026300e9000000626300e900000064080b12000000000000010100000000000000030000"
    "0000000000000000000000000019");

// The bytes of a literal, NULs included.
template<qsizetype N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, N - 1);
}

struct Row {
    const char *name;
    QByteArray bytes;
    QVariant expected;
};

TEST(PropertyListRegression, TextWithANulCharacterIsReadOrRefusedWithoutAborting)
{
    const Row rows[] = {
        {"UTF-16 key and string with U+0000 in a binary list", utf16WithNul,
         QVariantMap{{u"\u00e9\0b"_s, u"\u00e9\0d"_s}}},
        // XML cannot hold a NUL byte at all.
        {"raw NUL in an XML string", bytes("<plist><string>a\0b</string></plist>"), QVariant()},
        {"as the fuzzer found it", bytes("\n<string>\0</string>"), QVariant()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto value = propertyListFromData(row.bytes);
        EXPECT_EQ(value.value_or(QVariant()), row.expected);
    }
}

TEST(PropertyListRegression, ABundleWhoseInformationHoldsANulKeyIsStillRead)
{
    // Every bundle in the applications folders is read while looking for installed copies, so
    // one odd Info.plist must not end the installer.
    QTemporaryDir dir;
    const QString bundle = dir.filePath(u"Odd.app"_s);
    ASSERT_TRUE(QDir().mkpath(bundle + u"/Contents"_s));
    QFile info(bundle + u"/Contents/Info.plist"_s);
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(utf16WithNul);
    info.close();

    const auto dictionary = Bundle::infoDictionary(bundle);
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->value(u"\u00e9\0b"_s), QVariant(u"\u00e9\0d"_s));
}

} // namespace
