/*
 * Checks how the text of an executable link is turned into the path of its enclosing bundle, or
 * into nothing. One test walks a table of links, so a new case needs only a new row.
 */
#include "platform/linux/executablebundle.h"

#include <gtest/gtest.h>

namespace {

struct LinkCase {
    const char *name;
    const char *link;
    // Null and an empty string differ here: null expects no result, while any string must equal
    // the result exactly.
    const char *bundle; // nullptr: no bundle
};

constexpr LinkCase linkCases[] = {
    {"program of a bundle", "/Applications/Corvane.app/Contents/MacOS/Corvane", "/Applications/Corvane.app"},
    {"removed program: the bundle at its old path", "/Applications/Corvane.app/Contents/MacOS/Corvane (deleted)",
     "/Applications/Corvane.app"},
    {"moved to the Trash", "/root/.local/share/Trash/files/Corvane.app/Contents/MacOS/Corvane",
     "/root/.local/share/Trash/files/Corvane.app"},
    {"nested helper bundle is its own bundle", "/A/Corvane.app/Contents/Helpers/H.app/Contents/MacOS/H",
     "/A/Corvane.app/Contents/Helpers/H.app"},
    {"space in the folder", "/Applications/Corvane (previous).app/Contents/MacOS/Corvane",
     "/Applications/Corvane (previous).app"},
    {"not in Contents/MacOS", "/usr/bin/corvane", nullptr},
    {"deeper below MacOS", "/A/Corvane.app/Contents/MacOS/lib/tool", nullptr},
    {"bundle would be the root", "/Contents/MacOS/Corvane", nullptr},
    {"outside the reader's root", "Corvane.app/Contents/MacOS/Corvane", nullptr},
    {"dot-dot in the path", "/A/../B.app/Contents/MacOS/Corvane", nullptr},
    {"empty", "", nullptr},
};

TEST(ExecutableBundle, bundleOfExecutableLink)
{
    for (const LinkCase &row : linkCases) {
        // Adds the row's name to a failure message, since all rows share the same assertions.
        SCOPED_TRACE(row.name);
        const auto bundle = bundleOfExecutableLink(QString::fromUtf8(row.link));
        if (row.bundle) {
            // Ends the whole test on failure, because the next line reads the value.
            ASSERT_TRUE(bundle.has_value());
            EXPECT_EQ(bundle->toStdString(), row.bundle);
        } else {
            // The message is evaluated only on failure, when there is a value to print.
            EXPECT_FALSE(bundle.has_value()) << bundle->toStdString();
        }
    }
}

} // namespace
