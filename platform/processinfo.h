#pragma once

#include <QString>

// The running operating system.
struct OperatingSystemVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// The kernel release as major.minor.patch (patch 0 when the release names none).
OperatingSystemVersion operatingSystemVersion();

// A human-readable name and version of the system, for the failure report.
QString operatingSystemVersionString();
