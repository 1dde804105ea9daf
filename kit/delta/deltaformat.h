#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <vector>

// The container of a delta release: what turns one installed bundle into the next. The
// layout is written down in docs/delta-format.md; everything here is little-endian.
namespace Delta {

inline constexpr char magic[8] = {'C', 'V', 'D', 'E', 'L', 'T', 'A', '\n'};
inline constexpr quint32 formatVersion = 1;
inline constexpr qsizetype headerSize = sizeof magic + 4 + 8;
inline constexpr qsizetype hashSize = 32;

// Bounds a delta must keep; beyond them it is refused, not applied.
inline constexpr quint32 maximumEntries = 1u << 18;
inline constexpr qsizetype maximumPathLength = 1024;
inline constexpr quint64 maximumManifestSize = 64ull << 20;
inline constexpr quint64 maximumFileSize = 8ull << 30;
inline constexpr quint64 maximumTreeSize = 32ull << 30;
// A patched file's reference is held in memory while it is patched.
inline constexpr quint64 maximumReferenceSize = 128ull << 20;
// 128 MiB: the largest window a payload may ask a decoder for.
inline constexpr int maximumWindowLog = 27;

enum class EntryType : quint8 { folder = 1, file = 2, link = 3 };
// How a regular file of the result is made.
enum class Origin : quint8 { copied = 1, patched = 2, added = 3 };

struct Entry {
    QByteArray path; // relative to the bundle, '/'-separated
    EntryType type = EntryType::folder;
    bool executable = false;
    // Regular files.
    quint64 size = 0;
    QByteArray sha256;
    Origin origin = Origin::added;
    QByteArray source; // copied and patched: the source bundle's file
    quint64 payloadSize = 0; // patched and added: the zstd frame's length
    // Links.
    QByteArray linkTarget;
};

struct Manifest {
    QByteArray sourceTreeHash;
    std::vector<Entry> entries; // in strictly increasing byte order of their paths
};

// The manifest's bytes as they stand in the container.
QByteArray encodeManifest(const Manifest &manifest);
// Reads and checks a manifest: throws InstallerError for anything malformed or hostile
// (paths out of the bundle or through links, duplicates, links leaving the bundle, sizes or
// counts beyond the bounds). `payloadBytes` is what follows the manifest in the container,
// which the payloads must cover exactly.
Manifest decodeManifest(QByteArrayView bytes, quint64 payloadBytes);

// The header: magic, format version and the manifest's length.
QByteArray encodeHeader(quint64 manifestSize);
// The manifest's length; throws InstallerError for a header that is not ours.
quint64 decodeHeader(QByteArrayView header);

// The parts of a '/'-separated path, empty ones included.
QList<QByteArrayView> splitPath(QByteArrayView path);

// Whether `path` names something inside a bundle: relative, no empty, "." or ".." parts.
bool isBundlePath(QByteArrayView path);

} // namespace Delta
