/*
 * Puts the two questions isOutOfSpace and isPermissionDenied to errors held in exception pointers.
 * Table rows list domain and code pairs, chainError nests them into PlatformErrors, and both
 * questions are asked of the same error, so a row also shows that a yes to one is not a yes to the
 * other.
 */
#include "kit/failure/errorclassification.h"
#include "kit/failure/installererror.h"
#include "platform/platformerror.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Chain = std::vector<std::pair<QLatin1StringView, qint64>>;

// An error whose chain of underlying errors is `chain`, outermost first.
std::exception_ptr chainError(const Chain &chain)
{
    // Built from the innermost link outwards, because an error takes its underlying one at
    // construction: for {cocoa 4, posix 28}, posix 28 is made first and cocoa 4 then wraps it.
    std::shared_ptr<const PlatformError> inner;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        inner = std::make_shared<const PlatformError>(QString(it->first), it->second, QStringLiteral("e"), inner);
    // Needs at least one link in the chain: an empty one would leave `inner` null here.
    return std::make_exception_ptr(*inner);
}

constexpr QLatin1StringView cocoa = PlatformError::cocoaDomain;
constexpr QLatin1StringView posix = PlatformError::posixDomain;
constexpr QLatin1StringView url = PlatformError::urlDomain;
constexpr QLatin1StringView other{"SomeOtherDomain"};

struct ClassificationCase {
    const char *name;
    Chain chain;
    bool outOfSpace;
    bool permissionDenied;
};

TEST(ErrorClassification, FollowsTheChainOfUnderlyingErrors)
{
    // A code counts only within its domain: 28 means out of space under posix but not under cocoa,
    // and 640 the other way round.
    const ClassificationCase cases[] = {
        {"cocoa 640", {{cocoa, 640}}, true, false},
        {"cocoa 513", {{cocoa, 513}}, false, true},
        {"posix 28", {{posix, 28}}, true, false},
        {"posix 13", {{posix, 13}}, false, true},
        {"posix 1", {{posix, 1}}, false, true},
        {"posix 30 read-only", {{posix, 30}}, false, false},
        {"cocoa 4 over posix 28", {{cocoa, 4}, {posix, 28}}, true, false},
        {"two levels deeper", {{cocoa, 512}, {url, -1}, {cocoa, 4}, {posix, 28}}, true, false},
        {"permission two levels deep", {{url, -1009}, {cocoa, 512}, {posix, 13}}, false, true},
        {"other domain 28", {{other, 28}}, false, false},
        {"other domain 13", {{other, 13}}, false, false},
        {"cocoa 28", {{cocoa, 28}}, false, false},
        {"posix 640", {{posix, 640}}, false, false},
        {"posix 513", {{posix, 513}}, false, false},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const auto error = chainError(row.chain);
        EXPECT_EQ(isOutOfSpace(error), row.outOfSpace);
        EXPECT_EQ(isPermissionDenied(error), row.permissionDenied);
    }
}

TEST(ErrorClassification, TheInstallersOwnErrorsAreNeither)
{
    // The text speaks of space and holds the number 28, yet neither may sway the answer.
    const auto error = std::make_exception_ptr(InstallerError(QStringLiteral("No space: 28")));
    EXPECT_FALSE(isOutOfSpace(error));
    EXPECT_FALSE(isPermissionDenied(error));
}

} // namespace
