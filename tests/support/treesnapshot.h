#pragma once

#include <QString>

#include <map>
#include <ostream>
#include <string>

// What a snapshot records of each entry besides its path, type, link target and content.
struct TreeFacts {
    bool modes = true;       // permission bits (a link's are always the same and left out)
    bool times = false;      // modification time, to the nanosecond
    bool attributes = false; // extended attributes, names and values
};

// Everything below a folder, entry by entry, so two trees are compared as a whole and a
// difference names the entry. Files up to 64 bytes show their bytes, larger ones a digest.
struct TreeSnapshot {
    std::map<std::string, std::string> entries; // path below the root, "/Contents/Info.plist"

    bool isEmpty() const { return entries.empty(); }
    friend bool operator==(const TreeSnapshot &, const TreeSnapshot &) = default;
};

// The tree at `root`; empty when nothing is there or `root` is a link (never followed).
// Special files are named, never opened (a FIFO would block).
TreeSnapshot snapshotTree(const QString &root, TreeFacts facts = {});

// One entry a line, so a failed comparison reads like two listings.
void PrintTo(const TreeSnapshot &tree, std::ostream *os);
