#pragma once

#include "kit/feed/appcastrelease.h"

#include <ostream>
#include <string>

inline void PrintTo(const AppcastRelease &r, std::ostream *os)
{
    *os << "{" << r.version.toStdString() << ", "
        << (r.minimumSystemVersion ? '"' + r.minimumSystemVersion->toStdString() + '"' : std::string("no minimum"))
        << ", " << r.url.toString().toStdString() << "}";
}
