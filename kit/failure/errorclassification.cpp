/*
 * Sorts errors by what the platform reported. The exception_ptr overloads extract a PlatformError
 * with exceptionAs and answer false for a null pointer or another type. The disk and permission
 * tests then hand it to chainHas.
 */
#include "kit/failure/errorclassification.h"

#include "kit/failure/exceptionas.h"

#include "platform/platformerror.h"

#include <initializer_list>

namespace {

bool chainHas(const PlatformError &error, qint64 cocoaCode, std::initializer_list<qint64> posixCodes)
{
    // Domain and code must match on the same link: a Cocoa error with some other code that wraps
    // POSIX 28 matches on the second pass.
    for (const PlatformError *e = &error; e; e = e->underlying()) {
        if (e->domain() == PlatformError::cocoaDomain && e->code() == cocoaCode)
            return true;
        if (e->domain() == PlatformError::posixDomain) {
            for (qint64 code : posixCodes) {
                if (e->code() == code)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

bool isOutOfSpace(const PlatformError &error)
{
    return chainHas(error, FileErrorCode::writeOutOfSpace, {28});
}

bool isPermissionDenied(const PlatformError &error)
{
    return chainHas(error, FileErrorCode::writeNoPermission, {13, 1});
}

bool isOutOfSpace(const std::exception_ptr &error)
{
    const std::optional<PlatformError> platformError = exceptionAs<PlatformError>(error);
    return platformError && isOutOfSpace(*platformError);
}

bool isPermissionDenied(const std::exception_ptr &error)
{
    const std::optional<PlatformError> platformError = exceptionAs<PlatformError>(error);
    return platformError && isPermissionDenied(*platformError);
}

// Looks at the outermost error only; a URL error underneath another domain does not count.
bool isUrlLoadingError(const std::exception_ptr &error)
{
    const std::optional<PlatformError> platformError = exceptionAs<PlatformError>(error);
    return platformError && platformError->domain() == PlatformError::urlDomain;
}
