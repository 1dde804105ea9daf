/*
 * Writes a delta container: a header, a manifest describing the whole new tree, then the payloads
 * one after another. Both bundles are listed first, and each regular file of the new one is
 * matched against the old listing to settle whether it is copied, patched or added. Patched and
 * added files are compressed at once into a temporary file, because the manifest stands before the
 * payloads yet needs their compressed lengths. Only when all are known is the output put together
 * and committed.
 */
#include "kit/delta/makedelta.h"

#include "kit/delta/deltaformat.h"
#include "kit/delta/readexactly.h"
#include "kit/delta/treelisting.h"
#include "kit/failure/installererror.h"
#include "platform/deltatree.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTemporaryFile>

#include <zstd.h>

#include <bit>
#include <memory>

using namespace Delta;

namespace {

struct CompressorDeleter {
    void operator()(ZSTD_CCtx *context) const { ZSTD_freeCCtx(context); }
};

// zstd's smallest window.
constexpr int minimumWindowLog = 10;

// The smallest window that lets a patch reach back over its whole reference.
int patchWindowLog(quint64 oldSize, quint64 newSize)
{
    // Both sizes are below 2^bit_width(larger), so their sum is below the window of one bit more,
    // and even the end of the new file can refer to the start of the reference. With 1 MiB on both
    // sides bit_width is 21 and the result 22: a 4 MiB window over 2 MiB of data.
    const quint64 larger = std::max<quint64>({oldSize, newSize, 1});
    return std::max(minimumWindowLog, int(std::bit_width(larger)) + 1);
}

// zstd returns sizes and errors in the same size_t, so a result must pass through here before it
// is used as a count.
void check(size_t result)
{
    if (ZSTD_isError(result))
        throw InstallerError(QStringLiteral("Could not compress: %1.").arg(QString::fromUtf8(ZSTD_getErrorName(result))));
}

// One context serves all files in turn, and the frames land in `out` in the order of the write()
// calls.
class PayloadWriter
{
public:
    PayloadWriter(QFile &out, QString newBundle)
        : m_out(out)
        , m_newBundle(std::move(newBundle))
        , m_context(ZSTD_createCCtx())
    {
        if (!m_context)
            throw std::bad_alloc();
    }

    // Compresses the new bundle's file at `path` into the payloads, with `reference` as the
    // prefix it may refer to; gives the frame's length.
    quint64 write(const DeltaTree::Folder &newRoot, const Entry &entry, const QByteArray *reference)
    {
        ZSTD_CCtx *context = m_context.get();
        // Parameters outlive a frame: without the full reset, an added file would inherit the
        // window and long distance matching of a patched one before it.
        ZSTD_CCtx_reset(context, ZSTD_reset_session_and_parameters);
        check(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 3));
        // The manifest holds each file's SHA-256, so a checksum in the frame would only repeat it.
        check(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0));
        if (reference) {
            check(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog,
                                         patchWindowLog(quint64(reference->size()), entry.size)));
            check(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1));
            // zstd keeps a pointer to the prefix, not a copy, so the reference must live until the
            // frame ends. An empty old file gives no prefix, and its successor is compressed
            // plainly.
            if (!reference->isEmpty())
                check(ZSTD_CCtx_refPrefix(context, reference->constData(), size_t(reference->size())));
        }
        // zstd fails the frame if the bytes fed differ in number from this promise, so a frame
        // cannot disagree with the manifest's size.
        check(ZSTD_CCtx_setPledgedSrcSize(context, entry.size));

        const QString what = QStringLiteral("Could not read %1/%2").arg(m_newBundle, QString::fromUtf8(entry.path));
        DeltaTree::File file = newRoot.openFile(entry.path, what);
        QByteArray buffer(qsizetype(ZSTD_CStreamOutSize()), Qt::Uninitialized);
        quint64 written = 0;
        auto pump = [&](QByteArrayView chunk, ZSTD_EndDirective mode) {
            ZSTD_inBuffer in{chunk.data(), size_t(chunk.size()), 0};
            for (;;) {
                ZSTD_outBuffer out{buffer.data(), size_t(buffer.size()), 0};
                const size_t remaining = ZSTD_compressStream2(context, &out, &in, mode);
                check(remaining);
                if (m_out.write(buffer.constData(), qint64(out.pos)) != qint64(out.pos))
                    throw InstallerError(QStringLiteral("Could not write the payloads: %1.").arg(m_out.errorString()));
                written += out.pos;
                // While continuing, the chunk is done once its input is consumed, even if zstd
                // still holds output back. When ending, the frame is complete only at 0 remaining,
                // which may take several buffers.
                if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size)
                    return;
            }
        };
        readExactly(file, entry.size, what, [&](QByteArrayView chunk) { pump(chunk, ZSTD_e_continue); });
        // This runs for an empty file too, so its payload is still a whole frame and not zero
        // bytes.
        pump({}, ZSTD_e_end);
        return written;
    }

private:
    QFile &m_out;
    QString m_newBundle;
    std::unique_ptr<ZSTD_CCtx, CompressorDeleter> m_context;
};

QByteArray readWhole(const DeltaTree::Folder &root, const QByteArray &path, const QString &bundle)
{
    const QString what = QStringLiteral("Could not read %1/%2").arg(bundle, QString::fromUtf8(path));
    DeltaTree::File file = root.openFile(path, what);
    QByteArray content;
    file.readAll(what, [&](QByteArrayView chunk) { content.append(chunk); });
    return content;
}

} // namespace

void makeDelta(const QString &oldBundle, const QString &newBundle, const QString &output)
{
    const std::vector<Entry> oldEntries = listTree(oldBundle);
    std::vector<Entry> entries = listTree(newBundle);
    const DeltaTree::Folder oldRoot = DeltaTree::Folder::open(oldBundle);
    const DeltaTree::Folder newRoot = DeltaTree::Folder::open(newBundle);

    QHash<QByteArray, const Entry *> oldByPath;
    QHash<QByteArray, QByteArray> oldPathByContent;
    for (const Entry &entry : oldEntries) {
        if (entry.type != EntryType::file)
            continue;
        // The pointers stay valid because `oldEntries` is const and lives as long as the map.
        oldByPath.insert(entry.path, &entry);
        // Of several old files with the same content the first in byte order is kept, so the
        // choice of source is the same on every run.
        if (!oldPathByContent.contains(entry.sha256))
            oldPathByContent.insert(entry.sha256, entry.path);
    }

    QTemporaryFile payloads(QFileInfo(output).absolutePath() + QStringLiteral("/.make-delta-XXXXXX"));
    if (!payloads.open())
        throw InstallerError(QStringLiteral("Could not write beside %1: %2.").arg(output, payloads.errorString()));
    PayloadWriter writer(payloads, newBundle);
    for (Entry &entry : entries) {
        if (entry.type != EntryType::file)
            continue;
        // Null when the old bundle has no regular file at this path, for instance when a folder or
        // link stood there.
        const Entry *old = oldByPath.value(entry.path);
        if (old && old->sha256 == entry.sha256) {
            entry.origin = Origin::copied;
            entry.source = entry.path;
        } else if (const auto same = oldPathByContent.constFind(entry.sha256); same != oldPathByContent.cend()) {
            // A moved or duplicated file ends here: if a/x became b/x unchanged, b/x is copied
            // from a/x and costs no payload.
            entry.origin = Origin::copied;
            entry.source = *same;
        } else if (old && std::max(old->size, entry.size) <= maximumReferenceSize
                   && patchWindowLog(old->size, entry.size) <= maximumWindowLog) {
            // Of the two limits the window is reached first: a larger size of 2^26 bytes already
            // gives 28, above 27, so patching is for files below 64 MiB. Bigger changed files are
            // added whole.
            entry.origin = Origin::patched;
            entry.source = entry.path;
            const QByteArray reference = readWhole(oldRoot, old->path, oldBundle);
            entry.payloadSize = writer.write(newRoot, entry, &reference);
        } else {
            entry.origin = Origin::added;
            entry.payloadSize = writer.write(newRoot, entry, nullptr);
        }
    }

    const QByteArray manifest = encodeManifest(Manifest{treeHash(oldEntries), entries});
    QSaveFile out(output);
    if (!out.open(QIODevice::WriteOnly))
        throw InstallerError(QStringLiteral("Could not write %1: %2.").arg(output, out.errorString()));
    // These writes go unchecked because QSaveFile remembers a failed one and commit() then returns
    // false, leaving the output as it was.
    out.write(encodeHeader(quint64(manifest.size())));
    out.write(manifest);
    payloads.seek(0);
    QByteArray buffer;
    // An empty read means either the end or an error, which is why the error is looked at after
    // the loop.
    while (!(buffer = payloads.read(DeltaTree::chunkSize)).isEmpty())
        out.write(buffer);
    if (payloads.error() != QFileDevice::NoError || !out.commit())
        throw InstallerError(QStringLiteral("Could not write %1: %2.").arg(output, out.errorString()));
}
