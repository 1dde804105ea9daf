#include "kit/delta/applydelta.h"

#include "kit/delta/deltaformat.h"
#include "kit/delta/readexactly.h"
#include "kit/delta/sha256.h"
#include "kit/delta/treelisting.h"
#include "kit/failure/installererror.h"
#include "platform/deltatree.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentMap>

#include <zstd.h>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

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

// Takes a file's content as it is made: writes it to `file` (unless null: then it is only
// checked), hashes it and refuses anything beyond the size the manifest gives.
class FileSink
{
public:
    FileSink(DeltaTree::File *file, const Entry &entry, QString what)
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
        if (m_file)
            m_file->write(bytes, m_what);
    }

    void finish()
    {
        if (m_written != m_entry.size || m_hash.result() != m_entry.sha256)
            refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(m_entry.path)));
    }

private:
    DeltaTree::File *m_file;
    const Entry &m_entry;
    QString m_what;
    quint64 m_written = 0;
    Sha256 m_hash;
};

// One job of the build: the payloads of the delta, which are read in order, or one file copied
// from the source. Its error, if any, is kept for after the others.
struct Job {
    const Entry *copied = nullptr; // null: the delta's payloads
    std::exception_ptr error;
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

    void build(const std::vector<Entry> &entries)
    {
        // Folders and links first, so every file's folder stands whichever thread writes it.
        for (const Entry &entry : entries) {
            if (entry.type == EntryType::folder)
                m_result.createFolder(entry.path, whatWriting(entry));
            else if (entry.type == EntryType::link)
                m_result.createLink(entry.path, entry.linkTarget, whatWriting(entry));
        }
        // The payloads on one thread, in order, and the copies on the others: hashing one
        // file overlaps writing another. The payloads go first, being the longest job.
        std::vector<Job> jobs(1);
        for (const Entry &entry : entries) {
            if (entry.type == EntryType::file && entry.origin == Origin::copied)
                jobs.push_back(Job{&entry, {}});
        }
        QtConcurrent::blockingMap(jobs, [&](Job &job) {
            try {
                if (job.copied)
                    copy(*job.copied);
                else
                    unpackPayloads(entries);
            } catch (...) {
                job.error = std::current_exception();
            }
        });
        for (const Job &job : jobs) {
            if (job.error)
                std::rethrow_exception(job.error);
        }
    }

private:
    QString whatWriting(const Entry &entry) const
    {
        return QStringLiteral("Could not write %1/%2").arg(m_resultPath, QString::fromUtf8(entry.path));
    }

    void unpackPayloads(const std::vector<Entry> &entries)
    {
        for (const Entry &entry : entries) {
            if (entry.type != EntryType::file || entry.origin == Origin::copied)
                continue;
            const QString what = whatWriting(entry);
            DeltaTree::File file = m_result.createFile(entry.path, entry.executable, what);
            FileSink sink(&file, entry, what);
            fill(entry, sink);
            sink.finish();
            file.close(what);
        }
    }

    // A source file as it stands, copied within the kernel (cheaper than a write from here,
    // and shared blocks where the file system can) and then read back to be checked; where
    // the file systems do not allow that, hashed as it passes through.
    void copy(const Entry &entry)
    {
        const QString what = whatWriting(entry);
        const QString reading = QStringLiteral("Could not read %1").arg(QString::fromUtf8(entry.source));
        DeltaTree::File source = m_source.openFile(entry.source, reading);
        if (!source.facts(reading).regular)
            refuse(QStringLiteral("the source of %1 is not a file").arg(QString::fromUtf8(entry.path)));
        DeltaTree::File file = m_result.createFile(entry.path, entry.executable, what);
        // One byte more than the manifest says, so that a longer source shows.
        if (const std::optional<quint64> copied = file.copyFrom(source, entry.size + 1, what)) {
            file.close(what);
            if (*copied != entry.size)
                refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(entry.path)));
            DeltaTree::File written = m_result.openFile(entry.path, what);
            FileSink check(nullptr, entry, what);
            written.readAll(what, [&](QByteArrayView chunk) { check.add(chunk); });
            check.finish();
            return;
        }
        FileSink sink(&file, entry, what);
        source.read(entry.size + 1, reading, [&](QByteArrayView chunk) { sink.add(chunk); });
        sink.finish();
        file.close(what);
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
        // One call of the decoder, what it gives handed on: whether the frame ended, and how
        // many bytes came out.
        const auto step = [&](ZSTD_inBuffer &in) {
            ZSTD_outBuffer out{buffer.data(), size_t(buffer.size()), 0};
            const size_t result = ZSTD_decompressStream(context, &out, &in);
            if (ZSTD_isError(result))
                refuse(QStringLiteral("a payload is corrupt (%1)").arg(QString::fromUtf8(ZSTD_getErrorName(result))));
            if (out.pos > 0)
                output(QByteArrayView(buffer.constData(), qsizetype(out.pos)));
            return std::pair{result == 0, out.pos};
        };
        bool finished = false;
        readExactly(m_delta, size, QStringLiteral("Could not read the delta"), [&](QByteArrayView chunk) {
            ZSTD_inBuffer in{chunk.data(), size_t(chunk.size()), 0};
            while (in.pos < in.size) {
                if (finished)
                    refuse(QStringLiteral("a payload holds more than one frame"));
                finished = step(in).first;
            }
        });
        // What the decoder still holds once all input is in.
        while (!finished) {
            ZSTD_inBuffer in{nullptr, 0, 0};
            const auto [ended, produced] = step(in);
            finished = ended;
            if (!finished && produced == 0)
                refuse(QStringLiteral("a payload ends early"));
        }
    }

    DeltaTree::File &m_delta;
    const DeltaTree::Folder &m_source;
    const DeltaTree::Folder &m_result;
    QString m_resultPath;
    std::unique_ptr<ZSTD_DCtx, DecompressorDeleter> m_decompressor;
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

    Builder(deltaFile, sourceFolder, resultFolder, result).build(manifest.entries);
    guard.keep();
}
