#pragma once

#include <exception>
#include <optional>

// A copy of the exception `error` holds when it is a `T` (or derives from one), else nothing:
// the one way to ask what was thrown without rethrowing at every call site.
template<typename T>
std::optional<T> exceptionAs(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const T &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}
