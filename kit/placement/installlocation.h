#pragma once

#include <QList>
#include <QString>

// Where copies of Corvane are installed.
struct InstallLocation {
    // One installed copy: the bundle's location as the platform reported it, and its
    // "CFBundleVersion".
    struct Copy {
        QString path;
        QString build;

        friend bool operator==(const Copy &, const Copy &) = default;
    };
};
