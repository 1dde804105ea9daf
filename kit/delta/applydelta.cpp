#include "kit/delta/applydelta.h"

#include "kit/delta/deltaformat.h"
#include "kit/delta/sha256.h"
#include "kit/delta/treefiles.h"
#include "kit/delta/treelisting.h"
#include "kit/failure/installererror.h"
#include "platform/platformerror.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QList>
#include <QtConcurrent/QtConcurrentRun>

#include <zstd.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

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
    FileSink(int fd, const Entry &entry, QString what)
        : m_fd(fd)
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
        writeAll(m_fd, bytes, m_what);
    }

    void finish()
    {
        if (m_written != m_entry.size || m_hash.result() != m_entry.sha256)
            refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(m_entry.path)));
    }

private:
    int m_fd;
    const Entry &m_entry;
    QString m_what;
    quint64 m_written = 0;
    Sha256 m_hash;
};

class Builder
{
public:
    Builder(int delta, int source, int result, QString resultPath)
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
        const qsizetype slash = entry.path.lastIndexOf('/');
        UniqueFd parentFd;
        if (slash >= 0)
            parentFd = openBeneath(m_result, entry.path.left(slash), O_RDONLY | O_DIRECTORY, what);
        const int parent = slash >= 0 ? parentFd.get() : m_result;
        const QByteArray name = entry.path.mid(slash + 1);

        switch (entry.type) {
        case EntryType::folder:
            if (::mkdirat(parent, name.constData(), 0700) != 0 || ::fchmodat(parent, name.constData(), 0755, 0) != 0)
                throw PlatformError::fromErrno(errno, what);
            break;
        case EntryType::link:
            if (::symlinkat(entry.linkTarget.constData(), parent, name.constData()) != 0)
                throw PlatformError::fromErrno(errno, what);
            break;
        case EntryType::file: {
            UniqueFd file(::openat(parent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!file.isValid() || ::fchmod(file.get(), entry.executable ? 0755 : 0644) != 0)
                throw PlatformError::fromErrno(errno, what);
            if (entry.origin == Origin::copied && copyInKernel(entry, file.get(), what)) {
                if (file.close() != 0)
                    throw PlatformError::fromErrno(errno, what);
                checkLater(entry);
                break;
            }
            FileSink sink(file.get(), entry, what);
            fill(entry, sink);
            sink.finish();
            if (file.close() != 0)
                throw PlatformError::fromErrno(errno, what);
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
    bool copyInKernel(const Entry &entry, int file, const QString &what)
    {
        const QString reading = QStringLiteral("Could not read %1").arg(QString::fromUtf8(entry.source));
        const UniqueFd source = openBeneath(m_source, entry.source, O_RDONLY, reading);
        struct stat facts;
        if (::fstat(source.get(), &facts) != 0)
            throw PlatformError::fromErrno(errno, reading, PlatformError::Access::Read);
        if (!S_ISREG(facts.st_mode))
            refuse(QStringLiteral("the source of %1 is not a file").arg(QString::fromUtf8(entry.path)));
        // One byte more than the manifest says, so a longer source shows.
        quint64 copied = 0;
        for (;;) {
            const quint64 wanted = std::min<quint64>(entry.size + 1 - copied, quint64(1) << 30);
            if (wanted == 0)
                break;
            const ssize_t n = ::copy_file_range(source.get(), nullptr, file, nullptr, size_t(wanted), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return false;
            if (n < 0)
                throw PlatformError::fromErrno(errno, what);
            if (n == 0)
                break;
            copied += quint64(n);
        }
        if (copied != entry.size)
            refuse(QStringLiteral("%1 does not match the manifest").arg(QString::fromUtf8(entry.path)));
        return true;
    }

    // Hashes the copy on another thread of the pool while the build goes on.
    void checkLater(const Entry &entry)
    {
        m_checks.append(QtConcurrent::run([result = m_result, path = entry.path, size = entry.size, sha = entry.sha256] {
            try {
                const UniqueFd file = openBeneath(result, path, O_RDONLY, QString());
                Sha256 hash;
                quint64 read = 0;
                readChunks(file.get(), QString(), [&](QByteArrayView chunk) {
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
        const UniqueFd source = openBeneath(m_source, entry.source, O_RDONLY, what);
        struct stat facts;
        if (::fstat(source.get(), &facts) != 0)
            throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
        if (!S_ISREG(facts.st_mode))
            refuse(QStringLiteral("the source of %1 is not a file").arg(QString::fromUtf8(entry.path)));
        if (entry.origin == Origin::copied) {
            readChunks(source.get(), what, add);
            return;
        }
        if (quint64(facts.st_size) > maximumReferenceSize)
            refuse(QStringLiteral("the source of %1 is too large to patch").arg(QString::fromUtf8(entry.path)));
        QByteArray reference;
        reference.reserve(qsizetype(facts.st_size));
        readChunks(source.get(), what, [&](QByteArrayView chunk) {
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
        readChunks(m_delta, size, QStringLiteral("Could not read the delta"), [&](QByteArrayView chunk) {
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

    int m_delta;
    int m_source;
    int m_result;
    QString m_resultPath;
    std::unique_ptr<ZSTD_DCtx, DecompressorDeleter> m_decompressor;
    QList<QFuture<bool>> m_checks;
};

Manifest readManifest(int delta, const QString &path)
{
    const QString what = QStringLiteral("Could not read %1").arg(path);
    struct stat facts;
    if (::fstat(delta, &facts) != 0)
        throw PlatformError::fromErrno(errno, what, PlatformError::Access::Read);
    if (!S_ISREG(facts.st_mode) || quint64(facts.st_size) < quint64(headerSize))
        refuse(QStringLiteral("it is not in this installer's format"));
    QByteArray header;
    readChunks(delta, quint64(headerSize), what, [&](QByteArrayView chunk) { header.append(chunk); });
    const quint64 manifestSize = decodeHeader(header);
    const quint64 rest = quint64(facts.st_size) - quint64(headerSize);
    if (manifestSize > rest)
        refuse(QStringLiteral("its manifest ends early"));
    QByteArray manifest;
    manifest.reserve(qsizetype(manifestSize));
    readChunks(delta, manifestSize, what, [&](QByteArrayView chunk) { manifest.append(chunk); });
    return decodeManifest(manifest, rest - manifestSize);
}

} // namespace

void applyDelta(const QString &delta, const QString &source, const QString &result, const QByteArray &sourceTreeHash)
{
    const UniqueFd deltaFd(::open(QFile::encodeName(delta).constData(), O_RDONLY | O_CLOEXEC));
    if (!deltaFd.isValid())
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not open %1").arg(delta), PlatformError::Access::Read);
    const Manifest manifest = readManifest(deltaFd.get(), delta);

    const QByteArray sourceHash = sourceTreeHash.isEmpty() ? treeHash(listTree(source)) : sourceTreeHash;
    if (sourceHash != manifest.sourceTreeHash)
        throw InstallerError(QStringLiteral("%1 is not the copy the delta was made from.").arg(source));
    const UniqueFd sourceFd = openFolder(source);

    if (::mkdir(QFile::encodeName(result).constData(), 0700) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create %1").arg(result));
    ResultGuard guard(result);
    if (::chmod(QFile::encodeName(result).constData(), 0755) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Could not create %1").arg(result));
    const UniqueFd resultFd = openFolder(result);

    Builder builder(deltaFd.get(), sourceFd.get(), resultFd.get(), result);
    for (const Entry &entry : manifest.entries)
        builder.build(entry);
    builder.finish();
    guard.keep();
}
