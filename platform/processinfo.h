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

// The leading numbers of a kernel release such as "6.1.0-18-amd64"; missing parts are 0,
// and a release that does not start with a number gives 0.0.0.
OperatingSystemVersion parseKernelRelease(QStringView release);

// A human-readable name and version of the system, for the failure report.
QString operatingSystemVersionString();

// Whether this process acts as root: what it creates is then root's.
bool isRunningAsRoot();
