#pragma once

#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"

#include <gmock/gmock.h>

#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const InstallFailure &f, std::ostream *os)
{
    *os << "InstallFailure(" << int(f.kind()) << ", \"" << f.payload().toStdString() << "\")";
}

// A PlatformError of the given domain and code.
MATCHER_P2(IsPlatformError, domain, code, "")
{
    *result_listener << "is " << arg.domain().toStdString() << " " << arg.code();
    return arg.domain() == QString(domain) && arg.code() == code;
}

// An InstallFailure of the given case.
MATCHER_P(IsFailure, kind, "")
{
    return arg.kind() == kind;
}

// Runs `statement` and expects it to throw a PlatformError matching `matcher`.
#define EXPECT_PLATFORM_ERROR(statement, matcher)                                                  \
    do {                                                                                           \
        try {                                                                                      \
            statement;                                                                             \
            ADD_FAILURE() << "expected a PlatformError";                                           \
        } catch (const PlatformError &e) {                                                         \
            EXPECT_THAT(e, matcher) << e.description().toStdString();                              \
        }                                                                                          \
    } while (false)
