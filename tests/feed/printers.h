#pragma once

#include "kit/feed/appcastrelease.h"

#include <ostream>
#include <string>

inline void PrintTo(const AppcastRelease &r, std::ostream *os)
{
    *os << "{" << r.version.toStdString() << ", "
        << (r.minimumSystemVersion ? '"' + r.minimumSystemVersion->toStdString() + '"' : std::string("no minimum"))
        << ", " << r.url.toString().toStdString() << ", "
        << (r.edSignature ? '"' + r.edSignature->toStdString() + '"' : std::string("no signature")) << ", "
        << (r.length ? std::to_string(*r.length) : std::string("no length"));
    for (const AppcastDelta &d : r.deltas)
        *os << ", delta from " << d.deltaFrom.toStdString() << " " << d.url.toString().toStdString() << " "
            << d.edSignature.value_or(QStringLiteral("(no signature)")).toStdString() << " " << d.length.value_or(0);
    *os << "}";
}
