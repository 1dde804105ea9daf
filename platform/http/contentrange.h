#pragma once

#include <QByteArrayView>

#include <optional>

// The part of a representation a 206 answer carries, from its Content-Range header.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0; // inclusive
    qint64 total = 0;
};

// Parses "bytes FIRST-LAST/TOTAL" with FIRST <= LAST < TOTAL. Nothing for any other form,
// an unknown total ("*") included: such a part cannot be placed in a whole.
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// Whether `validator` (an entity tag or a date a server gave) may be sent back in a request
// header as it is: a strong entity tag, or anything else in visible ASCII and spaces. Weak
// tags ("W/...") may not stand in an If-Range.
bool isUsableValidator(QByteArrayView validator);
