/*
 * Writes and reads the head of a delta: a fixed-size header, then a manifest listing the tree to
 * build. Fields carry no tags, so the encoders and decoders must agree on order and width.
 * Decoding goes in two steps: decodeHeader gives the manifest's size, then decodeManifest takes
 * those bytes and the number of payload bytes after them. The encoders check nothing, while the
 * decoders throw InstallerError at the first rule broken.
 */
#include "kit/delta/deltaformat.h"

#include "kit/failure/installererror.h"

#include <QHash>
#include <QtEndian>

#include <cstring>

namespace Delta {

namespace {

[[noreturn]] void refuse(const QString &why)
{
    throw InstallerError(QStringLiteral("The delta is not usable: %1.").arg(why));
}

class Writer
{
public:
    // The type of the argument sets the width on disk, so changing a field's type or dropping a
    // cast changes the format.
    template<typename T>
    void number(T value)
    {
        char bytes[sizeof(T)];
        qToLittleEndian(value, bytes);
        m_bytes.append(bytes, sizeof(T));
    }
    // The length goes in front as 16 bits, so a text may have at most 65535 bytes. "abc" becomes
    // 03 00 61 62 63.
    void text(const QByteArray &value)
    {
        number(quint16(value.size()));
        m_bytes.append(value);
    }
    // Writes no length, so the reading side must know the size beforehand, as it does for hashes.
    void raw(const QByteArray &value) { m_bytes.append(value); }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// A cursor over bytes it does not own, which must outlive it. Every read goes through take(), so
// none can pass the end; text() and raw() return copies.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    template<typename T>
    T number()
    {
        return qFromLittleEndian<T>(take(sizeof(T)).data());
    }
    QByteArray text() { return take(number<quint16>()).toByteArray(); }
    QByteArray raw(qsizetype size) { return take(size).toByteArray(); }
    bool atEnd() const { return m_position == m_bytes.size(); }

private:
    QByteArrayView take(qsizetype size)
    {
        // Compared with what is left rather than added to the position, so a huge size cannot
        // overflow.
        if (size > m_bytes.size() - m_position)
            refuse(QStringLiteral("its manifest ends early"));
        const QByteArrayView part = m_bytes.sliced(m_position, size);
        m_position += size;
        return part;
    }

    QByteArrayView m_bytes;
    qsizetype m_position = 0;
};

// "a/b/c" gives "a/b"; a name without a slash stands at the top and gives an empty path.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

// A link may only point at something of the bundle: relative, and climbing ("..") only at
// its start and no higher than the link's own folder, so that no link met on the way can
// lead the rest of the target elsewhere.
bool staysInBundle(const QByteArray &linkPath, const QByteArray &target)
{
    if (target.isEmpty() || target.startsWith('/') || target.contains('\0'))
        return false;
    // The slashes in the link's path count the folders above it. A link at "a/b/c" has depth 2, so
    // "../../x" passes, while the third climb of "../../../x" is refused.
    const qsizetype depth = linkPath.count('/');
    qsizetype climbs = 0;
    bool climbing = true;
    for (const QByteArrayView part : splitPath(target)) {
        if (part.isEmpty() || part == ".")
            return false;
        if (part == "..") {
            if (!climbing || ++climbs > depth)
                return false;
        } else {
            climbing = false;
        }
    }
    // A link to its own folder or above is a loop, not a file of the bundle.
    return !climbing;
}

} // namespace

// Empty parts are kept so that callers can refuse them: "a//b" gives "a", "" and "b", and an empty
// path gives one empty part. The parts are views into the argument. The loop runs one step past
// the last byte to close the final part.
QList<QByteArrayView> splitPath(QByteArrayView path)
{
    QList<QByteArrayView> parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            parts.append(path.sliced(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Refusing empty parts also rules out a leading, trailing or doubled slash.
bool isBundlePath(QByteArrayView path)
{
    if (path.isEmpty() || path.size() > maximumPathLength || path.contains('\0'))
        return false;
    for (const QByteArrayView part : splitPath(path)) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
    }
    return true;
}

QByteArray encodeHeader(quint64 manifestSize)
{
    Writer writer;
    writer.raw(QByteArray(magic, sizeof magic));
    writer.number(formatVersion);
    writer.number(manifestSize);
    return writer.bytes();
}

quint64 decodeHeader(QByteArrayView header)
{
    if (header.size() < headerSize || std::memcmp(header.data(), magic, sizeof magic) != 0)
        refuse(QStringLiteral("it is not in this installer's format"));
    Reader reader(header.sliced(sizeof magic, headerSize - qsizetype(sizeof magic)));
    if (reader.number<quint32>() != formatVersion)
        refuse(QStringLiteral("its format version is unknown"));
    const quint64 manifestSize = reader.number<quint64>();
    // Bounded here, before a caller reserves memory for the manifest.
    if (manifestSize > maximumManifestSize)
        refuse(QStringLiteral("its manifest is too large"));
    return manifestSize;
}

// Entries are written in the order given, and decodeManifest accepts only ascending paths, so the
// caller must have sorted them.
QByteArray encodeManifest(const Manifest &manifest)
{
    Writer writer;
    writer.raw(manifest.sourceTreeHash);
    writer.number(quint32(manifest.entries.size()));
    for (const Entry &entry : manifest.entries) {
        writer.number(quint8(entry.type));
        writer.number(quint8(entry.executable ? 1 : 0));
        writer.text(entry.path);
        if (entry.type == EntryType::file) {
            writer.number(entry.size);
            writer.raw(entry.sha256);
            writer.number(quint8(entry.origin));
            if (entry.origin != Origin::added)
                writer.text(entry.source);
            if (entry.origin != Origin::copied)
                writer.number(entry.payloadSize);
        } else if (entry.type == EntryType::link) {
            writer.text(entry.linkTarget);
        }
    }
    return writer.bytes();
}

Manifest decodeManifest(QByteArrayView bytes, quint64 payloadBytes)
{
    Reader reader(bytes);
    Manifest manifest;
    manifest.sourceTreeHash = reader.raw(hashSize);
    const quint32 count = reader.number<quint32>();
    if (count > maximumEntries)
        refuse(QStringLiteral("it has too many entries"));
    // Each entry takes at least a few bytes, so a count the manifest cannot hold is refused
    // before anything is reserved for it.
    if (count > quint64(bytes.size()) / 5)
        refuse(QStringLiteral("its manifest ends early"));
    manifest.entries.reserve(count);

    QHash<QByteArray, EntryType> types;
    quint64 treeSize = 0;
    quint64 payloads = 0;
    for (quint32 i = 0; i < count; ++i) {
        Entry entry;
        const quint8 type = reader.number<quint8>();
        if (type < quint8(EntryType::folder) || type > quint8(EntryType::link))
            refuse(QStringLiteral("an entry is of an unknown type"));
        entry.type = EntryType(type);
        const quint8 flags = reader.number<quint8>();
        if (flags > 1)
            refuse(QStringLiteral("an entry has unknown flags"));
        entry.executable = flags == 1;
        entry.path = reader.text();
        if (!isBundlePath(entry.path))
            refuse(QStringLiteral("an entry's path leaves the bundle"));
        // Strict byte order rules out duplicates and puts a folder before its contents ("a" before
        // "a/b"), so the parent lookup below needs only the entries already read.
        if (!manifest.entries.empty() && !(manifest.entries.back().path < entry.path))
            refuse(QStringLiteral("its entries are out of order or repeated"));
        // Everything stands in a folder the delta made itself, never behind a link.
        const QByteArray parent = parentOf(entry.path);
        if (!parent.isEmpty() && types.value(parent) != EntryType::folder)
            refuse(QStringLiteral("an entry does not stand in a folder of the bundle"));

        if (entry.type == EntryType::file) {
            entry.size = reader.number<quint64>();
            entry.sha256 = reader.raw(hashSize);
            const quint8 origin = reader.number<quint8>();
            if (origin < quint8(Origin::copied) || origin > quint8(Origin::added))
                refuse(QStringLiteral("a file has an unknown origin"));
            entry.origin = Origin(origin);
            if (entry.origin != Origin::added) {
                entry.source = reader.text();
                if (!isBundlePath(entry.source))
                    refuse(QStringLiteral("a file's source leaves the bundle"));
            }
            if (entry.origin != Origin::copied) {
                entry.payloadSize = reader.number<quint64>();
                // The running sum never exceeds payloadBytes, so the subtraction cannot wrap. With
                // 100 bytes in all and 70 taken, a payload of 30 passes and one of 31 is refused.
                if (entry.payloadSize == 0 || entry.payloadSize > payloadBytes - payloads)
                    refuse(QStringLiteral("a payload lies outside the delta"));
                payloads += entry.payloadSize;
            }
            if (entry.size > maximumFileSize || entry.size > maximumTreeSize - treeSize)
                refuse(QStringLiteral("its files are too large"));
            treeSize += entry.size;
        } else if (entry.type == EntryType::link) {
            entry.linkTarget = reader.text();
            if (!staysInBundle(entry.path, entry.linkTarget))
                refuse(QStringLiteral("a link points out of the bundle"));
        }
        if (entry.type != EntryType::file && entry.executable)
            refuse(QStringLiteral("a folder or link has an executable flag"));
        // Must come before the move below, which takes the path out of the entry.
        types.insert(entry.path, entry.type);
        manifest.entries.push_back(std::move(entry));
    }
    if (!reader.atEnd())
        refuse(QStringLiteral("its manifest has bytes beyond its entries"));
    // The check on each payload only stops an excess; this one catches a remainder, such as
    // payloads of 60 and 30 in 100 bytes.
    if (payloads != payloadBytes)
        refuse(QStringLiteral("its manifest does not cover every payload byte"));
    return manifest;
}

} // namespace Delta
