#pragma once

#include <QString>

#include <optional>

// The bundle whose program a process runs, from `path`, the text of its /proc/<pid>/exe link: the
// folder above "Contents/MacOS/<program>". Nothing for any other shape of path.
//
// The link follows a program that was moved, so a bundle moved away while it runs is still
// its bundle. When the program file was removed (the bundle deleted or replaced), the kernel
// appends " (deleted)" to the path the program had: the mark lands in the program's name and
// leaves the bundle's path as it was, so the bundle standing there now decides.
std::optional<QString> bundleOfExecutableLink(const QString &path);
