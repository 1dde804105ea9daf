#include "platform/http/contentrange.h"

#include <limits>

namespace {

// A run of decimal digits that fits in a qint64, taken from the front of `text`.
std::optional<qint64> takeNumber(QByteArrayView &text)
{
    qsizetype end = 0;
    qint64 value = 0;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
        const int digit = text[end] - '0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        ++end;
    }
    if (end == 0)
        return std::nullopt;
    text = text.sliced(end);
    return value;
}

bool takeChar(QByteArrayView &text, char c)
{
    if (text.isEmpty() || text.front() != c)
        return false;
    text = text.sliced(1);
    return true;
}

} // namespace

std::optional<ContentRange> parseContentRange(QByteArrayView value)
{
    QByteArrayView text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    text = text.sliced(6).trimmed();
    ContentRange range;
    const std::optional<qint64> first = takeNumber(text);
    if (!first || !takeChar(text, '-'))
        return std::nullopt;
    const std::optional<qint64> last = takeNumber(text);
    if (!last || !takeChar(text, '/'))
        return std::nullopt;
    const std::optional<qint64> total = takeNumber(text);
    if (!total || !text.isEmpty() || *first > *last || *last >= *total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

bool isUsableValidator(QByteArrayView validator)
{
    if (validator.isEmpty() || validator.startsWith("W/"))
        return false;
    for (const char c : validator) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}
