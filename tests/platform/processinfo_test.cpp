/*
 * Checks how a kernel release string is parsed into three numbers, first on fixed samples and then
 * on the running system, whose version string must name the same kernel.
 */
#include "platform/processinfo.h"

#include "tests/support/textmatchers.h"

#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

TEST(ProcessInfoTest, TheKernelReleaseGivesMajorMinorAndPatch)
{
    struct Row {
        const char *release;
        int major, minor, patch;
    };
    const Row rows[] = {
        {"6.1.0-18-amd64", 6, 1, 0},
        {"6.12.9+bpo-amd64", 6, 12, 9},
        {"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153},
        {"6.8", 6, 8, 0},
        {"7-rc1", 7, 0, 0},
        {"6.1.x", 6, 1, 0},
        {"generic", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.release);
        const OperatingSystemVersion version = parseKernelRelease(QString::fromUtf8(row.release));
        EXPECT_EQ(version.major, row.major);
        EXPECT_EQ(version.minor, row.minor);
        EXPECT_EQ(version.patch, row.patch);
    }
}

TEST(ProcessInfoTest, TheVersionStringNamesTheKernel)
{
    const OperatingSystemVersion version = operatingSystemVersion();
    // A release that could not be parsed would give 0 here.
    EXPECT_GT(version.major, 0);
    EXPECT_THAT(operatingSystemVersionString(),
                Text(HasSubstr(QStringLiteral("kernel %1.%2").arg(version.major).arg(version.minor).toStdString())));
}

} // namespace
