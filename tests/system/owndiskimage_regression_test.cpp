// Image information that once aborted the installer on its way out: a mount point holding
// U+0000.
#include "kit/system/owndiskimage.h"

#include "tests/support/matchers.h"

#include <gtest/gtest.h>

namespace {

TEST(IsDiskImageVolumeRegression, AMountPointHoldingANulCharacterIsJustAnotherPath)
{
    // A binary list: /Volumes/é followed by U+0000 (UTF-16), then the installer's own volume.
    const QByteArray info = QByteArray::fromHex(
        "62706c6973743030d1010256696d61676573a103d104055f100f73797374656d2d656e746974696573a20609"
        "d107085b6d6f756e742d706f696e746b002f0056006f006c0075006d00650073002f00e90000d1070a5f1018"
        "2f566f6c756d65732f496e7374616c6c20436f7276616e65080b121417292c2f3b5255000000000000010100"
        "0000000000000b00000000000000000000000000000070");
    EXPECT_TRUE(isDiskImageVolume(QStringLiteral("/Volumes/Install Corvane"), info));
    EXPECT_FALSE(isDiskImageVolume(QStringLiteral("/Volumes/\u00e9"), info));

    // As the fuzzer found it: XML with a raw NUL byte is not a property list.
    const char found[] = "\n<string>\0</string>";
    EXPECT_PLATFORM_ERROR(isDiskImageVolume(QStringLiteral("/"), QByteArray(found, sizeof found - 1)),
                          IsPlatformError(PlatformError::cocoaDomain, 3840));
}

} // namespace
