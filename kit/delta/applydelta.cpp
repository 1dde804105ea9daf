#include "kit/delta/applydelta.h"

#include "kit/delta/deltaformat.h"
#include "kit/delta/readexactly.h"
#include "kit/delta/sha256.h"
#include "kit/delta/treelisting.h"
#include "kit/failure/installererror.h"
#include "platform/deltatree.h"

#include <QDir>
#include <QFuture>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <zstd.h>

#include <memory>

using namespace Delta;

namespace {

[[noreturn]] void refuse(const QString &why)
{
    throw InstallerError(QStringLiteral("The delta is not usable: %1.").arg(why));
}

struct DecompressorDeleter {
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

// Removes the half-built result unless the build got through.
class ResultGuard
{
public:
    explicit ResultGuard(QString path) : m_path(std::move(path)) {}
    ~ResultGuard()
    {
        if (!m_kept)
            QDir(m_path).removeRecursively();
    }
    void keep() { m_kept = true; }

private:
    QString m_path;
    bool m_kept = false;
};

// Takes a file's content as it is made: writes it, hashes it and refuses anything beyond
// the size the manifest gives.
class FileSink
{
public:
    FileSink(DeltaTree::File &file, const Entry &entry, QString what)
        : m_file(file)
        , m_entry(entry)
        , m_what(std::move(what))
    {
    }

    void add(QByteArrayView bytes)
    {
        if (quint64(bytes.size()) > m_entry.size - m_written)
            refuse(QStringLiteral("%1 grows past its size").arg(QString::fromUtf8(m_entry.path)));
        m_written += quint64(bytes.size());
        m_hash.add(bytes);
        m_file.write(bytes, m_what);
    }

    void finish()
    {
        if (m_written != m_entry.size || m_hash.result() != m_entry.sha256)
            refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(m_entry.path)));
    }

private:
    DeltaTree::File &m_file;
    const Entry &m_entry;
    QString m_what;
    quint64 m_written = 0;
    Sha256 m_hash;
};

class Builder
{
public:
    Builder(DeltaTree::File &delta, const DeltaTree::Folder &source, const DeltaTree::Folder &result, QString resultPath)
        : m_delta(delta)
        , m_source(source)
        , m_result(result)
        , m_resultPath(std::move(resultPath))
        , m_decompressor(ZSTD_createDCtx())
    {
        if (!m_decompressor)
            throw std::bad_alloc();
    }

    void build(const Entry &entry)
    {
        const QString what = QStringLiteral("Could not write %1/%2").arg(m_resultPath, QString::fromUtf8(entry.path));
        switch (entry.type) {
        case EntryType::folder:
            m_result.createFolder(entry.path, what);
            break;
        case EntryType::link:
            m_result.createLink(entry.path, entry.linkTarget, what);
            break;
        case EntryType::file: {
            DeltaTree::File file = m_result.createFile(entry.path, entry.executable, what);
            if (entry.origin == Origin::copied && copyInKernel(entry, file, what)) {
                file.close(what);
                checkLater(entry);
                break;
            }
            FileSink sink(file, entry, what);
            fill(entry, sink);
            sink.finish();
            file.close(what);
            break;
        }
        }
    }

    ~Builder() { waitForChecks(); }

    // Waits for the checks of the copied files; throws when one does not match.
    void finish()
    {
        waitForChecks();
        for (const QFuture<bool> &check : m_checks) {
            if (!check.result())
                refuse(QStringLiteral("a copied file does not match the manifest"));
        }
    }

private:
    // Copies a source file as it stands into `file` within the kernel, as cp does, when the
    // file systems allow; false when they do not (nothing is copied then). The copy is
    // checked against the manifest afterwards, by checkLater().
    bool copyInKernel(const Entry &entry, DeltaTree::File &file, const QString &what)
    {
        const QString reading = QStringLiteral("Could not read %1").arg(QString::fromUtf8(entry.source));
        DeltaTree::File source = m_source.openFile(entry.source, reading);
        if (!source.facts(reading).regular)
            refuse(QStringLiteral("the source of %1 is not a file").arg(QString::fromUtf8(entry.path)));
        // One byte more than the manifest says, so a longer source shows.
        const std::optional<quint64> copied = file.copyFrom(source, entry.size + 1, what);
        if (!copied)
            return false;
        if (*copied != entry.size)
            refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(entry.path)));
        return true;
    }

    // Hashes the copy on another thread of the pool while the build goes on.
    void checkLater(const Entry &entry)
    {
        m_checks.append(QtConcurrent::run([&result = m_result, path = entry.path, size = entry.size, sha = entry.sha256] {
            try {
                DeltaTree::File file = result.openFile(path, QString());
                Sha256 hash;
                quint64 read = 0;
                file.readAll(QString(), [&](QByteArrayView chunk) {
                    read += quint64(chunk.size());
                    hash.add(chunk);
                });
                return read == size && hash.result() == sha;
            } catch (...) {
                return false;
            }
        }));
    }

    void waitForChecks()
    {
        for (QFuture<bool> &check : m_checks)
            check.waitForFinished();
    }

    void fill(const Entry &entry, FileSink &sink)
    {
        const auto add = [&](QByteArrayView bytes) { sink.add(bytes); };
        if (entry.origin == Origin::added) {
            decompress(entry.payloadSize, {}, add);
            return;
        }
        const QString what = QStringLiteral("Could not read %1").arg(QString::fromUtf8(entry.source));
        DeltaTree::File source = m_source.openFile(entry.source, what);
        const DeltaTree::File::Facts facts = source.facts(what);
        if (!facts.regular)
            refuse(QStringLiteral("the source of %1 is not a file").arg(QString::fromUtf8(entry.path)));
        if (entry.origin == Origin::copied) {
            source.readAll(what, add);
            return;
        }
        if (facts.size > maximumReferenceSize)
            refuse(QStringLiteral("the source of %1 is too large to patch").arg(QString::fromUtf8(entry.path)));
        QByteArray reference;
        reference.reserve(qsizetype(facts.size));
        source.readAll(what, [&](QByteArrayView chunk) {
            if (quint64(reference.size() + chunk.size()) > maximumReferenceSize)
                refuse(QStringLiteral("the source of %1 is too large to patch").arg(QString::fromUtf8(entry.path)));
            reference.append(chunk);
        });
        decompress(entry.payloadSize, reference, add);
    }

    // Unpacks the next `size` bytes of the delta, one zstd frame exactly.
    void decompress(quint64 size, const QByteArray &reference, const std::function<void(QByteArrayView)> &output)
    {
        ZSTD_DCtx *context = m_decompressor.get();
        ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, maximumWindowLog);
        // The reference is empty only for a file patched from an empty one; zstd then needs
        // no prefix at all.
        if (!reference.isEmpty() && ZSTD_isError(ZSTD_DCtx_refPrefix(context, reference.constData(), size_t(reference.size()))))
            throw std::bad_alloc();
        QByteArray buffer(qsizetype(ZSTD_DStreamOutSize()), Qt::Uninitialized);
        bool finished = false;
        readExactly(m_delta, size, QStringLiteral("Could not read the delta"), [&](QByteArrayView chunk) {
            ZSTD_inBuffer in{chunk.data(), size_t(chunk.size()), 0};
            while (in.pos < in.size) {
                if (finished)
                    refuse(QStringLiteral("a payload holds more than one frame"));
                ZSTD_outBuffer out{buffer.data(), size_t(buffer.size()), 0};
                const size_t result = ZSTD_decompressStream(context, &out, &in);
                if (ZSTD_isError(result))
                    refuse(QStringLiteral("a payload is corrupt (%1)").arg(QString::fromUtf8(ZSTD_getErrorName(result))));
                if (out.pos > 0)
                    output(QByteArrayView(buffer.constData(), qsizetype(out.pos)));
                finished = result == 0;
            }
        });
        // What the decoder still holds once all input is in.
        while (!finished) {
            ZSTD_inBuffer in{nullptr, 0, 0};
            ZSTD_outBuffer out{buffer.data(), size_t(buffer.size()), 0};
            const size_t result = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(result))
                refuse(QStringLiteral("a payload is corrupt (%1)").arg(QString::fromUtf8(ZSTD_getErrorName(result))));
            if (out.pos > 0)
                output(QByteArrayView(buffer.constData(), qsizetype(out.pos)));
            finished = result == 0;
            if (!finished && out.pos == 0)
                refuse(QStringLiteral("a payload ends early"));
        }
    }

    DeltaTree::File &m_delta;
    const DeltaTree::Folder &m_source;
    const DeltaTree::Folder &m_result;
    QString m_resultPath;
    std::unique_ptr<ZSTD_DCtx, DecompressorDeleter> m_decompressor;
    QList<QFuture<bool>> m_checks;
};

Manifest readManifest(DeltaTree::File &delta, const QString &path)
{
    const QString what = QStringLiteral("Could not read %1").arg(path);
    const DeltaTree::File::Facts facts = delta.facts(what);
    if (!facts.regular || facts.size < quint64(headerSize))
        refuse(QStringLiteral("it is not in this installer's format"));
    QByteArray header;
    readExactly(delta, quint64(headerSize), what, [&](QByteArrayView chunk) { header.append(chunk); });
    const quint64 manifestSize = decodeHeader(header);
    const quint64 rest = facts.size - quint64(headerSize);
    if (manifestSize > rest)
        refuse(QStringLiteral("its manifest ends early"));
    QByteArray manifest;
    manifest.reserve(qsizetype(manifestSize));
    readExactly(delta, manifestSize, what, [&](QByteArrayView chunk) { manifest.append(chunk); });
    return decodeManifest(manifest, rest - manifestSize);
}

} // namespace

void applyDelta(const QString &delta, const QString &source, const QString &result, const QByteArray &sourceTreeHash)
{
    DeltaTree::File deltaFile = DeltaTree::File::open(delta, QStringLiteral("Could not open %1").arg(delta));
    const Manifest manifest = readManifest(deltaFile, delta);

    const QByteArray sourceHash = sourceTreeHash.isEmpty() ? treeHash(listTree(source)) : sourceTreeHash;
    if (sourceHash != manifest.sourceTreeHash)
        throw InstallerError(QStringLiteral("%1 is not the copy the delta was made from.").arg(source));
    const DeltaTree::Folder sourceFolder = DeltaTree::Folder::open(source);

    const DeltaTree::Folder resultFolder = DeltaTree::Folder::create(result);
    ResultGuard guard(result);

    Builder builder(deltaFile, sourceFolder, resultFolder, result);
    for (const Entry &entry : manifest.entries)
        builder.build(entry);
    builder.finish();
    guard.keep();
}
