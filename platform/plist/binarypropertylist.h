#pragma once

#include <QByteArray>

// Whether the binary property list `data` ("bplist00") is within what libplist reads safely:
// its trailer, offsets and references lie within the data, no object holds itself, objects
// nest at most `maximumDepth` levels below the top one, and, counting a shared object again at
// every place it is used, there are at most `maximumNodes` of them. libplist reads nesting by
// recursion and copies a shared object at each use, so a small list could otherwise exhaust
// the stack or the memory of whoever reads it.
bool isBinaryPropertyListWithinBounds(const QByteArray &data, int maximumDepth, qint64 maximumNodes);
