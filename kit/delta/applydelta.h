#pragma once

#include <QByteArray>
#include <QString>

// Builds at `result` (which must not exist yet) the bundle a delta describes, from the
// bundle `source` it was made from: folders and links as listed, every file copied from a
// source file, patched from one or unpacked from the delta, each checked against its size
// and hash as it is written. `sourceTreeHash`, when given, is the source's tree hash taken
// earlier (so the tree is not read twice); the delta applies only to exactly that tree.
//
// Throws InstallerError when the delta is not ours, is malformed or hostile, was made from
// another tree, or does not produce what its manifest says; PlatformError when a file cannot
// be read or written. Nothing is left at `result` then.
void applyDelta(const QString &delta, const QString &source, const QString &result,
                const QByteArray &sourceTreeHash = {});
