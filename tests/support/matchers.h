#pragma once

// Matchers for the three error types, meant for gmock's Throws:
//
//     EXPECT_THAT(once([&] { runTask(download(url)); }),
//                 Throws<InstallFailure>(IsFailure(InstallFailure::Case::downloadFailed)));
//     EXPECT_THAT(Work([&] { parse(text); }), Throws<InstallerError>(IsInstallerError(HasSubstr("line 3"))));
//     EXPECT_PLATFORM_ERROR(move(a, b),
//                           AllOf(IsPlatformError(PlatformError::cocoaDomain, FileErrorCode::writeFileExists),
//                                 HasUnderlying(IsPlatformError(PlatformError::posixDomain, EEXIST))));
//
// Texts are matched as UTF-8 std::strings, so gmock's string matchers (HasSubstr, StartsWith,
// EndsWith, a plain literal for equality) apply to them. A matcher that fails says what the
// error held. gmock calls the work a second time to explain a mismatch; once() keeps work with
// effects from happening twice.

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"
#include "tests/support/textmatchers.h"

#include <gmock/gmock.h>

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

inline const char *caseName(InstallFailure::Case kind)
{
    switch (kind) {
    case InstallFailure::Case::unsupportedMacOS:
        return "unsupportedMacOS";
    case InstallFailure::Case::failed:
        return "failed";
    case InstallFailure::Case::downloadFailed:
        return "downloadFailed";
    case InstallFailure::Case::stillOpen:
        return "stillOpen";
    case InstallFailure::Case::noSpace:
        return "noSpace";
    case InstallFailure::Case::passwordCancelled:
        return "passwordCancelled";
    }
    return "(unknown case)";
}

inline void PrintTo(InstallFailure::Case kind, std::ostream *os)
{
    *os << caseName(kind);
}

inline void PrintTo(const InstallFailure &f, std::ostream *os)
{
    *os << "InstallFailure::" << caseName(f.kind()) << "(\"" << f.payload().toStdString() << "\")";
}

inline void PrintTo(const InstallerError &e, std::ostream *os)
{
    *os << "InstallerError(\"" << e.description().toStdString() << "\")";
}

inline void PrintTo(const PlatformError &e, std::ostream *os)
{
    *os << "PlatformError(" << e.domain().toStdString() << ' ' << e.code() << ", \"" << e.description().toStdString()
        << "\")";
    if (e.underlying()) {
        *os << " over ";
        PrintTo(*e.underlying(), os);
    }
}

namespace matcherdetail {

using TextMatcher = testing::Matcher<const std::string &>;

// Matches `text` as UTF-8, writing the text and the inner matcher's explanation to `os`.
inline bool matchText(const TextMatcher &matcher, const QString &text, std::ostream *os)
{
    const std::string utf8 = text.toStdString();
    testing::StringMatchResultListener inner;
    const bool matched = matcher.MatchAndExplain(utf8, &inner);
    if (os) {
        *os << '"' << utf8 << '"';
        if (!inner.str().empty())
            *os << ", " << inner.str();
    }
    return matched;
}

class FailureMatcher
{
public:
    using is_gtest_matcher = void;

    FailureMatcher(InstallFailure::Case kind, std::optional<TextMatcher> payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    bool MatchAndExplain(const InstallFailure &failure, std::ostream *os) const
    {
        if (failure.kind() != m_kind) {
            if (os)
                *os << "is the " << caseName(failure.kind()) << " failure";
            return false;
        }
        if (!m_payload)
            return true;
        if (os)
            *os << "whose payload is ";
        return matchText(*m_payload, failure.payload(), os);
    }

    void DescribeTo(std::ostream *os) const
    {
        *os << "is the " << caseName(m_kind) << " failure";
        if (m_payload) {
            *os << " whose payload ";
            m_payload->DescribeTo(os);
        }
    }

    void DescribeNegationTo(std::ostream *os) const
    {
        *os << "is not the " << caseName(m_kind) << " failure";
        if (m_payload) {
            *os << ", or its payload ";
            m_payload->DescribeNegationTo(os);
        }
    }

private:
    InstallFailure::Case m_kind;
    std::optional<TextMatcher> m_payload;
};

// An error whose description() matches; serves InstallerError and PlatformError alike.
class DescriptionMatcher
{
public:
    using is_gtest_matcher = void;

    explicit DescriptionMatcher(TextMatcher description)
        : m_description(std::move(description))
    {
    }

    template<typename Error>
    bool MatchAndExplain(const Error &error, std::ostream *os) const
    {
        if (os)
            *os << "whose description is ";
        return matchText(m_description, error.description(), os);
    }

    void DescribeTo(std::ostream *os) const
    {
        *os << "has a description that ";
        m_description.DescribeTo(os);
    }

    void DescribeNegationTo(std::ostream *os) const
    {
        *os << "has a description that ";
        m_description.DescribeNegationTo(os);
    }

private:
    TextMatcher m_description;
};

class PlatformErrorMatcher
{
public:
    using is_gtest_matcher = void;

    PlatformErrorMatcher(QString domain, qint64 code, std::optional<TextMatcher> description)
        : m_domain(std::move(domain))
        , m_code(code)
        , m_description(std::move(description))
    {
    }

    bool MatchAndExplain(const PlatformError &error, std::ostream *os) const
    {
        if (error.domain() != m_domain || error.code() != m_code) {
            if (os) {
                *os << "is " << error.domain().toStdString() << ' ' << error.code() << ": \""
                    << error.description().toStdString() << '"';
            }
            return false;
        }
        if (!m_description)
            return true;
        if (os)
            *os << "whose description is ";
        return matchText(*m_description, error.description(), os);
    }

    void DescribeTo(std::ostream *os) const
    {
        *os << "is " << m_domain.toStdString() << ' ' << m_code;
        if (m_description) {
            *os << " whose description ";
            m_description->DescribeTo(os);
        }
    }

    void DescribeNegationTo(std::ostream *os) const
    {
        *os << "is not " << m_domain.toStdString() << ' ' << m_code;
        if (m_description) {
            *os << ", or its description ";
            m_description->DescribeNegationTo(os);
        }
    }

private:
    QString m_domain;
    qint64 m_code;
    std::optional<TextMatcher> m_description;
};

class UnderlyingMatcher
{
public:
    using is_gtest_matcher = void;

    explicit UnderlyingMatcher(testing::Matcher<const PlatformError &> underlying)
        : m_underlying(std::move(underlying))
    {
    }

    bool MatchAndExplain(const PlatformError &error, std::ostream *os) const
    {
        if (!error.underlying()) {
            if (os)
                *os << "has no error underneath";
            return false;
        }
        testing::StringMatchResultListener inner;
        const bool matched = m_underlying.MatchAndExplain(*error.underlying(), &inner);
        if (os)
            *os << "whose error underneath " << inner.str();
        return matched;
    }

    void DescribeTo(std::ostream *os) const
    {
        *os << "has an error underneath that ";
        m_underlying.DescribeTo(os);
    }

    void DescribeNegationTo(std::ostream *os) const
    {
        *os << "has no error underneath that ";
        m_underlying.DescribeTo(os);
    }

private:
    testing::Matcher<const PlatformError &> m_underlying;
};

} // namespace matcherdetail

// An InstallFailure of the given case, with any payload or one that matches.
inline matcherdetail::FailureMatcher IsFailure(InstallFailure::Case kind)
{
    return {kind, std::nullopt};
}

inline matcherdetail::FailureMatcher IsFailure(InstallFailure::Case kind, matcherdetail::TextMatcher payload)
{
    return {kind, std::move(payload)};
}

// An InstallerError whose sentence matches.
inline matcherdetail::DescriptionMatcher IsInstallerError(matcherdetail::TextMatcher description)
{
    return matcherdetail::DescriptionMatcher(std::move(description));
}

// A PlatformError of the given domain and code, with any description or one that matches.
inline matcherdetail::PlatformErrorMatcher IsPlatformError(QString domain, qint64 code)
{
    return {std::move(domain), code, std::nullopt};
}

inline matcherdetail::PlatformErrorMatcher IsPlatformError(QString domain, qint64 code,
                                                           matcherdetail::TextMatcher description)
{
    return {std::move(domain), code, std::move(description)};
}

// A PlatformError whose description matches, whatever its domain and code.
inline matcherdetail::DescriptionMatcher HasDescription(matcherdetail::TextMatcher description)
{
    return matcherdetail::DescriptionMatcher(std::move(description));
}

// A PlatformError with an error underneath that matches.
inline matcherdetail::UnderlyingMatcher HasUnderlying(testing::Matcher<const PlatformError &> underlying)
{
    return matcherdetail::UnderlyingMatcher(std::move(underlying));
}

// Runs `statement` and expects it to throw a PlatformError matching `matcher`.
#define EXPECT_PLATFORM_ERROR(statement, matcher)                                                  \
    EXPECT_THAT(once([&] { statement; }), ::testing::Throws<PlatformError>(matcher))

// A piece of work for gmock's Throws, which prints as a call rather than as its bytes. Tables
// whose rows expect different outcomes hold a Matcher<const Work &> per row.
class Work : public std::function<void()>
{
public:
    using std::function<void()>::function;
};

inline void PrintTo(const Work &, std::ostream *os)
{
    *os << "the call";
}

// Runs `work` the first time it is called and replays how it ended on later calls: gmock calls
// a callable again to explain a mismatch, and work that starts processes or touches files and
// servers must happen once.
template<typename Callable>
Work once(Callable work)
{
    return [work = std::move(work), ran = std::make_shared<bool>(false), ended = std::make_shared<std::exception_ptr>()] {
        if (!*ran) {
            *ran = true;
            try {
                work();
            } catch (...) {
                *ended = std::current_exception();
            }
        }
        if (*ended)
            std::rethrow_exception(*ended);
    };
}
