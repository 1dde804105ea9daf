#include "kit/delta/applydelta.h"
#include "kit/delta/deltaformat.h"
#include "kit/delta/sha256.h"
#include "kit/delta/treelisting.h"
#include "tests/delta/trees.h"
#include "tests/support/treesnapshot.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtEndian>

#include "tests/support/matchers.h"

#include <gmock/gmock.h>

#include <functional>

#include <zstd.h>

using namespace Delta;
using Trees::Node;

namespace {

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QByteArray compress(const QByteArray &content, int windowLog = 0, const QByteArray &reference = {})
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    if (windowLog != 0)
        ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    if (!reference.isEmpty())
        ZSTD_CCtx_refPrefix(context, reference.constData(), size_t(reference.size()));
    QByteArray out(qsizetype(ZSTD_compressBound(size_t(content.size()))), Qt::Uninitialized);
    ZSTD_inBuffer in{content.constData(), size_t(content.size()), 0};
    ZSTD_outBuffer output{out.data(), size_t(out.size()), 0};
    // Streamed in two steps, so the frame announces its window rather than its size.
    ZSTD_compressStream2(context, &output, &in, ZSTD_e_continue);
    ZSTD_inBuffer none{nullptr, 0, 0};
    while (ZSTD_compressStream2(context, &output, &none, ZSTD_e_end) != 0) {
    }
    ZSTD_freeCCtx(context);
    out.resize(qsizetype(output.pos));
    return out;
}

Entry folder(const QByteArray &path)
{
    Entry entry;
    entry.path = path;
    return entry;
}

Entry linkEntry(const QByteArray &path, const QByteArray &target)
{
    Entry entry;
    entry.path = path;
    entry.type = EntryType::link;
    entry.linkTarget = target;
    return entry;
}

// A file made from `payload`, said to hold `content`.
Entry added(const QByteArray &path, const QByteArray &content, const QByteArray &payload)
{
    Entry entry;
    entry.path = path;
    entry.type = EntryType::file;
    entry.size = quint64(content.size());
    entry.sha256 = sha256(content);
    entry.origin = Origin::added;
    entry.payloadSize = quint64(payload.size());
    return entry;
}

Entry copied(const QByteArray &path, const QByteArray &source, const QByteArray &content)
{
    Entry entry;
    entry.path = path;
    entry.type = EntryType::file;
    entry.size = quint64(content.size());
    entry.sha256 = sha256(content);
    entry.origin = Origin::copied;
    entry.source = source;
    return entry;
}

QByteArray container(const QByteArray &manifest, const QByteArray &payloads = {})
{
    return encodeHeader(quint64(manifest.size())) + manifest + payloads;
}

const QByteArray big = Trees::randomBytes(64 * 1024, 3);

// Everything a hostile row needs: the source tree's hash (so that only the row's own fault
// is left to find) and the scratch folder, whose paths a row tries to reach.
struct Context {
    QByteArray sourceHash;
    QByteArray outside; // an absolute path next to the source bundle

    QByteArray delta(std::vector<Entry> entries, const QByteArray &payloads = {}) const
    {
        return container(encodeManifest(Manifest{sourceHash, std::move(entries)}), payloads);
    }
};

struct HostileRow {
    const char *name;
    const char *reason; // what the refusal says
    std::function<QByteArray(const Context &)> delta;
};

TEST(HostileDeltaTest, IsRefusedAndLeavesNothing)
{
    const QByteArray hello = "hello";
    const QByteArray helloPayload = compress(hello);
    const HostileRow rows[] = {
        {"another format", "not in this installer's format", [](const Context &) { return QByteArray("PK\x03\x04 something else entirely"); }},
        {"an unknown format version", "format version is unknown",
         [](const Context &c) {
             QByteArray bytes = c.delta({folder("Contents")});
             qToLittleEndian(quint32(2), bytes.data() + sizeof magic);
             return bytes;
         }},
        {"a truncated manifest", "manifest ends early", [](const Context &c) { return c.delta({folder("Contents")}).chopped(3); }},
        {"an absolute path", "path leaves the bundle", [&](const Context &c) { return c.delta({added(c.outside, hello, helloPayload)}, helloPayload); }},
        {"a path climbing out", "path leaves the bundle",
         [&](const Context &c) {
             return c.delta({folder("Contents"), added("Contents/../../outside", hello, helloPayload)}, helloPayload);
         }},
        {"an entry through a link", "does not stand in a folder",
         [&](const Context &c) {
             return c.delta({folder("Contents"), linkEntry("Escape", "Contents"), added("Escape/x", hello, helloPayload)},
                            helloPayload);
         }},
        {"an entry without its folder", "does not stand in a folder", [&](const Context &c) { return c.delta({added("Contents/x", hello, helloPayload)}, helloPayload); }},
        {"duplicate entries", "out of order or repeated",
         [&](const Context &c) {
             return c.delta({added("x", hello, helloPayload), added("x", hello, helloPayload)}, helloPayload + helloPayload);
         }},
        {"entries out of order", "out of order or repeated", [](const Context &c) { return c.delta({folder("b"), folder("a")}); }},
        {"a link out of the bundle", "link points out of the bundle", [](const Context &c) { return c.delta({folder("Contents"), linkEntry("Contents/out", "../../outside")}); }},
        {"an absolute link", "link points out of the bundle", [](const Context &c) { return c.delta({linkEntry("out", c.outside)}); }},
        {"a link climbing after a name", "link points out of the bundle",
         [](const Context &c) { return c.delta({folder("Contents"), linkEntry("Contents/out", "Resources/../../../outside")}); }},
        {"a source outside the bundle", "source leaves the bundle",
         [](const Context &c) { return c.delta({copied("x", "../../outside", "")}); }},
        {"a source that is a folder", "is not a file", [](const Context &c) { return c.delta({copied("x", "Contents", "")}); }},
        {"a source through a link", "Not a directory",
         [](const Context &c) { return c.delta({copied("x", "Contents/Frameworks/Current/big.bin", big)}); }},
        {"a file beyond the size bound", "files are too large",
         [](const Context &c) {
             Entry entry = copied("x", "Contents/Resources/big.bin", big);
             entry.size = maximumFileSize + 1;
             return c.delta({entry});
         }},
        {"more entries than the bound", "too many entries",
         [](const Context &c) {
             QByteArray manifest = c.sourceHash;
             QByteArray count(4, '\0');
             qToLittleEndian(quint32(maximumEntries + 1), count.data());
             return container(manifest + count + QByteArray(8 * 1024 * 1024, '\1'));
         }},
        {"a count its manifest cannot hold", "manifest ends early",
         [](const Context &c) {
             QByteArray manifest = encodeManifest(Manifest{c.sourceHash, {folder("a")}});
             qToLittleEndian(quint32(100000), manifest.data() + hashSize);
             return container(manifest);
         }},
        {"a payload inflating past its size", "grows past its size",
         [](const Context &c) {
             const QByteArray payload = compress(QByteArray(1 << 20, 'a'));
             return c.delta({added("x", "aaaa", payload)}, payload);
         }},
        {"a payload short of its size", "does not match the manifest",
         [&](const Context &c) { return c.delta({added("x", hello + hello, helloPayload)}, helloPayload); }},
        {"payload bytes the manifest does not cover", "does not cover every payload byte",
         [&](const Context &c) { return c.delta({added("x", hello, helloPayload)}, helloPayload + "tail"); }},
        {"a payload beyond the end of the delta", "payload lies outside the delta",
         [&](const Context &c) { return c.delta({added("x", hello, helloPayload + "more")}, helloPayload); }},
        {"two frames in one payload", "more than one frame",
         [&](const Context &c) {
             return c.delta({added("x", hello + hello, helloPayload + helloPayload)}, helloPayload + helloPayload);
         }},
        {"a window beyond the bound", "too much memory",
         [](const Context &c) {
             const QByteArray payload = compress("wide", maximumWindowLog + 1);
             return c.delta({added("x", "wide", payload)}, payload);
         }},
        {"a patch made from another reference", "does not match the manifest",
         [](const Context &c) {
             // Made from a reference close to the wanted content, but not the installed file.
             const QByteArray other = Trees::randomBytes(big.size(), 4);
             QByteArray wanted = other;
             wanted[10] = 'x';
             const QByteArray payload = compress(wanted, 0, other);
             Entry entry = added("x", wanted, payload);
             entry.origin = Origin::patched;
             entry.source = "Contents/Resources/big.bin";
             return c.delta({entry}, payload);
         }},
        {"content that does not match its hash", "does not match the manifest",
         [&](const Context &c) {
             Entry entry = added("x", hello, helloPayload);
             entry.sha256 = sha256("HELLO");
             return c.delta({entry}, helloPayload);
         }},
    };
    const std::vector<Node> source = {
        {Node::folder, "Contents"},
        {Node::file, "Contents/Resources/big.bin", big},
        {Node::link, "Contents/Frameworks/Current", "../Resources"},
    };
    for (const HostileRow &row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir scratch;
        const QString installed = scratch.filePath("Corvane.app");
        Trees::write(installed, source);
        const Context context{treeHash(listTree(installed)), QFile::encodeName(scratch.filePath("outside"))};
        const QString delta = scratch.filePath("hostile.delta");
        QFile file(delta);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.delta(context));
        file.close();
        const auto before = snapshotTree(scratch.path());

        EXPECT_THAT(once([&] { applyDelta(delta, installed, scratch.filePath("result")); }),
                    testing::Throws<std::exception>(testing::Property(&std::exception::what, testing::HasSubstr(row.reason))));
        EXPECT_EQ(snapshotTree(scratch.path()), before);
    }
}

} // namespace
