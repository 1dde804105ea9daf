#include "kit/config/versionordering.h"

namespace {

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

} // namespace

int compareVersions(QStringView lhs, QStringView rhs)
{
    qsizetype i = 0, j = 0;
    while (i < lhs.size() && j < rhs.size()) {
        if (isDigit(lhs[i]) && isDigit(rhs[j])) {
            // Compare the digit runs as numbers of any length: skip leading zeros, then the
            // longer run is larger, then the first differing digit decides.
            qsizetype iEnd = i, jEnd = j;
            while (iEnd < lhs.size() && isDigit(lhs[iEnd]))
                ++iEnd;
            while (jEnd < rhs.size() && isDigit(rhs[jEnd]))
                ++jEnd;
            qsizetype a = i, b = j;
            while (a < iEnd - 1 && lhs[a] == u'0')
                ++a;
            while (b < jEnd - 1 && rhs[b] == u'0')
                ++b;
            if (iEnd - a != jEnd - b)
                return iEnd - a < jEnd - b ? -1 : 1;
            for (; a < iEnd; ++a, ++b) {
                if (lhs[a] != rhs[b])
                    return lhs[a] < rhs[b] ? -1 : 1;
            }
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (lhs[i] != rhs[j])
            return lhs[i] < rhs[j] ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < lhs.size())
        return 1;
    if (j < rhs.size())
        return -1;
    return 0;
}
