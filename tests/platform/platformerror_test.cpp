/*
 * Checks how PlatformError::fromErrno() turns an errno value into a Cocoa file error that keeps
 * the POSIX error underneath. The first test covers the choice of code, the second the texts built
 * from both layers.
 */
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(PlatformError, FromErrnoMapsToFileErrorsWithPosixUnderneath)
{
    struct Row {
        int errnum;
        PlatformError::Access access;
        qint64 code;
    };
    // The access decides the code where errno alone is ambiguous: ENOENT gives noSuchFile for a
    // write but readNoSuchFile for a read. EACCES and EPERM share one code, and EIO ends in the
    // general writeUnknown.
    const Row rows[] = {
        {EACCES, PlatformError::Access::Write, FileErrorCode::writeNoPermission},
        {EPERM, PlatformError::Access::Write, FileErrorCode::writeNoPermission},
        {ENOSPC, PlatformError::Access::Write, FileErrorCode::writeOutOfSpace},
        {ENOENT, PlatformError::Access::Write, FileErrorCode::noSuchFile},
        {ENOENT, PlatformError::Access::Read, FileErrorCode::readNoSuchFile},
        {EROFS, PlatformError::Access::Write, FileErrorCode::writeVolumeReadOnly},
        {EIO, PlatformError::Access::Write, FileErrorCode::writeUnknown},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.errnum);
        const PlatformError error = PlatformError::fromErrno(row.errnum, QStringLiteral("Could not move /a to /b"), row.access);
        EXPECT_THAT(error, IsPlatformError(PlatformError::cocoaDomain, row.code));
        // Stops here on null, since the next line dereferences it.
        ASSERT_NE(error.underlying(), nullptr);
        EXPECT_THAT(*error.underlying(), IsPlatformError(PlatformError::posixDomain, row.errnum));
    }
}

TEST(PlatformError, DescriptionNamesOperationPathAndReason)
{
    // No access is named here, and the report below still expects 513, the write code, ahead of
    // errno 13.
    const PlatformError error = PlatformError::fromErrno(EACCES, QStringLiteral("Could not move /tmp/x to /Applications/Corvane.app"));
    EXPECT_EQ(error.description(), QStringLiteral("Could not move /tmp/x to /Applications/Corvane.app: Permission denied"));
    EXPECT_EQ(error.report(), error.description() + QStringLiteral(" (NSCocoaErrorDomain 513; NSPOSIXErrorDomain 13)"));
    EXPECT_STREQ(error.what(), "Could not move /tmp/x to /Applications/Corvane.app: Permission denied");
}

} // namespace
