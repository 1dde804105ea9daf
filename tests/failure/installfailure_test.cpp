/*
 * Checks how InstallFailure values compare and how InstallFailure::from turns a caught exception
 * into one. An InstallFailure comes back unchanged, lack of space and URL errors get cases of
 * their own, and the other errors tried here become a `failed` whose payload is a report built
 * from the stage, the version entries, the system text and the error.
 */
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <gtest/gtest.h>

namespace {

using ::testing::EndsWith;

using Case = InstallFailure::Case;

// Appears in the report's second line as "1.4 (42)": the short version first, the bundle version
// in brackets.
const QVariantMap info{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4")},
                       {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}};
const QString system = QStringLiteral("Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)");

TEST(InstallFailure, EqualityComparesCaseAndPayload)
{
    EXPECT_EQ(InstallFailure::failed(QStringLiteral("a")), InstallFailure::failed(QStringLiteral("a")));
    EXPECT_NE(InstallFailure::failed(QStringLiteral("a")), InstallFailure::failed(QStringLiteral("b")));
    EXPECT_EQ(InstallFailure::stillOpen(), InstallFailure::stillOpen());
    EXPECT_NE(InstallFailure::stillOpen(), InstallFailure::noSpace());
    // The payloads are equal here, so the case alone has to tell the two apart.
    EXPECT_NE(InstallFailure::unsupportedMacOS(QStringLiteral("x")), InstallFailure::failed(QStringLiteral("x")));
}

TEST(InstallFailure, ReportOfAOneLineInstallerErrorHasThreeLines)
{
    const auto error = std::make_exception_ptr(InstallerError(QStringLiteral("hdiutil exited with status 1: bad image")));
    const InstallFailure failure = InstallFailure::from(error, QStringLiteral("Unpacking Corvane"), info, system);
    // Asserted, not just expected: the payload compared next is a report only when the case is
    // `failed`.
    ASSERT_EQ(failure.kind(), Case::failed);
    EXPECT_EQ(failure.payload(),
              QStringLiteral("Unpacking Corvane failed.\n"
                             "Install Corvane 1.4 (42), macOS Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)\n"
                             "hdiutil exited with status 1: bad image"));
}

TEST(InstallFailure, MissingOrOddInformationReadsUnknown)
{
    const auto error = std::make_exception_ptr(InstallerError(QStringLiteral("x")));
    // The two entries fall back to "unknown" separately. Without a dictionary both do; a short
    // version that is absent, or held as the number 3 instead of a string, leaves the 7 beside it
    // intact.
    const std::pair<std::optional<QVariantMap>, const char *> cases[] = {
        {std::nullopt, "Install Corvane unknown (unknown), macOS S"},
        {QVariantMap{{QStringLiteral("CFBundleVersion"), QStringLiteral("7")}}, "Install Corvane unknown (7), macOS S"},
        {QVariantMap{{QStringLiteral("CFBundleShortVersionString"), 3}, {QStringLiteral("CFBundleVersion"), QStringLiteral("7")}},
         "Install Corvane unknown (7), macOS S"},
    };
    for (const auto &[dictionary, line] : cases) {
        const InstallFailure failure = InstallFailure::from(error, QStringLiteral("Stage"), dictionary, QStringLiteral("S"));
        // Index 1 is the line with the versions. If the payload had fewer lines, value() would
        // give an empty string and the row would fail without reading out of range.
        EXPECT_EQ(failure.payload().split(QLatin1Char('\n')).value(1), QString::fromLatin1(line));
    }
}

TEST(InstallFailure, FromClassifiesPlatformErrors)
{
    const auto noSpaceFile = std::make_exception_ptr(PlatformError::fromErrno(28, QStringLiteral("Could not write /x")));
    const auto urlError = std::make_exception_ptr(
        PlatformError(QString(PlatformError::urlDomain), UrlErrorCode::notConnectedToInternet, QStringLiteral("offline")));
    // A URL error on the outside with errno 28, no space left, beneath it. Lack of space found
    // deeper in the chain must win over the outer domain, so this expects noSpace and not
    // downloadFailed.
    const auto urlOverNoSpace = std::make_exception_ptr(PlatformError(
        QString(PlatformError::urlDomain), UrlErrorCode::cannotWriteToFile, QStringLiteral("write"),
        std::make_shared<const PlatformError>(PlatformError::posix(28))));
    const auto fileOverUrl = std::make_exception_ptr(PlatformError(
        QString(PlatformError::cocoaDomain), 512, QStringLiteral("Could not write"),
        std::make_shared<const PlatformError>(QString(PlatformError::urlDomain), -1009, QStringLiteral("offline"))));

    // The outcome must depend on the error and not on the stage, so a stage that reads from the
    // network and one that writes to disk expect the same cases.
    for (const char *stage : {"Reading the list of releases", "Putting Corvane in /Applications"}) {
        SCOPED_TRACE(stage);
        const QString name = QString::fromLatin1(stage);
        EXPECT_EQ(InstallFailure::from(noSpaceFile, name, info, system), InstallFailure::noSpace());
        EXPECT_EQ(InstallFailure::from(urlError, name, info, system), InstallFailure::downloadFailed());
        EXPECT_EQ(InstallFailure::from(urlOverNoSpace, name, info, system), InstallFailure::noSpace());
        // Only the error itself counts as a URL error.
        const InstallFailure wrapped = InstallFailure::from(fileOverUrl, name, info, system);
        // The brackets list domain and code from the outermost error inwards, while the text
        // before them is the outer error's own.
        EXPECT_THAT(wrapped, IsFailure(Case::failed, EndsWith("Could not write (NSCocoaErrorDomain 512; NSURLErrorDomain -1009)")));
    }
}

// A failure a stage already decided is published as it is, never wrapped in a report.
TEST(InstallFailure, FromPassesAnInstallFailureThrough)
{
    for (const InstallFailure &thrown : {InstallFailure::stillOpen(), InstallFailure::unsupportedMacOS(QStringLiteral("14.0")),
                                         InstallFailure::failed(QStringLiteral("as reported"))}) {
        SCOPED_TRACE(thrown.message().toStdString());
        // Equality covers the payload too, so a `failed` wrapped in a second report would no
        // longer equal the one holding "as reported".
        EXPECT_EQ(InstallFailure::from(std::make_exception_ptr(thrown), QStringLiteral("Stage"), info, system), thrown);
    }
}

} // namespace
