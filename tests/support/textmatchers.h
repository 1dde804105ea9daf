#pragma once

// gmock's string matchers for Qt's texts:
//
//     EXPECT_THAT(run.standardError, Text(StartsWith("hdiutil: attach failed - ")));
//     EXPECT_THAT(request.headers, Not(Contains(Key("range"))));
//
// A QString is matched as UTF-8, a QByteArray as its bytes. Both print as quoted, escaped
// strings, so a failure shows the whole value, line breaks and all.

#include <gmock/gmock.h>

#include <QByteArray>
#include <QString>

#include <ostream>
#include <string>
#include <utility>

inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << testing::PrintToString(s.toStdString());
}

inline void PrintTo(const QByteArray &bytes, std::ostream *os)
{
    *os << testing::PrintToString(bytes.toStdString());
}

namespace matcherdetail {

class TextAdapter
{
public:
    using is_gtest_matcher = void;

    explicit TextAdapter(testing::Matcher<const std::string &> inner)
        : m_inner(std::move(inner))
    {
    }

    bool MatchAndExplain(const QString &text, std::ostream *os) const { return matchBytes(text.toStdString(), os); }
    bool MatchAndExplain(const QByteArray &bytes, std::ostream *os) const { return matchBytes(bytes.toStdString(), os); }

    void DescribeTo(std::ostream *os) const { m_inner.DescribeTo(os); }
    void DescribeNegationTo(std::ostream *os) const { m_inner.DescribeNegationTo(os); }

private:
    bool matchBytes(const std::string &bytes, std::ostream *os) const
    {
        testing::StringMatchResultListener inner;
        const bool matched = m_inner.MatchAndExplain(bytes, &inner);
        if (os && !inner.str().empty())
            *os << inner.str();
        return matched;
    }

    testing::Matcher<const std::string &> m_inner;
};

} // namespace matcherdetail

// A QString or QByteArray whose text matches `inner` (HasSubstr, StartsWith, EndsWith, Not, …).
inline matcherdetail::TextAdapter Text(testing::Matcher<const std::string &> inner)
{
    return matcherdetail::TextAdapter(std::move(inner));
}
