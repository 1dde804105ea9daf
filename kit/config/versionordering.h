#pragma once

#include <QStringView>

// Version strings compare like a string comparison with numeric search and no locale:
// runs of decimal digits compare by numeric value (1.10 after 1.9), other characters one by
// one and case-sensitively, and a proper prefix orders first (14.0 before 14.0.0).
// Returns <0, 0 or >0.
int compareVersions(QStringView lhs, QStringView rhs);

// True when `lhs` orders strictly before `rhs`; equal is not ascending, so a search for the
// newest or lowest element keeps the first of equals.
inline bool isVersionAscending(QStringView lhs, QStringView rhs)
{
    return compareVersions(lhs, rhs) < 0;
}
