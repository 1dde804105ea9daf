/*
 * Turns a bundle on disk into a sorted list of entries, and such a list into a single hash. The
 * walk runs on the calling thread and fills in paths, types and link targets, while file contents
 * are hashed on the thread pool and their results stored into the entries later. Those results
 * find their entry by index, so all must be in before the list is sorted.
 */
#include "kit/delta/treelisting.h"

#include "kit/delta/sha256.h"
#include "kit/failure/installererror.h"
#include "platform/deltatree.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <algorithm>
#include <deque>
#include <exception>
#include <memory>

namespace Delta {

namespace {

// The error travels as a value, since QtConcurrent would replace an exception of a foreign type
// with QUnhandledException.
struct FileHash {
    quint64 size = 0;
    QByteArray sha256;
    std::exception_ptr error;
};

FileHash hashFile(DeltaTree::File &file, const QString &what)
{
    FileHash result;
    try {
        Sha256 hash;
        file.readAll(what, [&](QByteArrayView chunk) {
            // Counted from the very bytes that are hashed, so size and hash describe the same
            // content.
            result.size += quint64(chunk.size());
            hash.add(chunk);
        });
        result.sha256 = hash.result();
    } catch (...) {
        result.error = std::current_exception();
    }
    return result;
}

// Files opened by the walk are hashed on the pool while the walk goes on, a few at a time
// so that few stay open.
class FileHashes
{
public:
    explicit FileHashes(std::vector<Entry> &entries) : m_entries(entries) {}
    // Reached with jobs pending when the walk or an earlier file threw; no hashing then outlasts
    // the listing. Their results are dropped.
    ~FileHashes()
    {
        for (auto &[index, hashing] : m_pending)
            hashing.waitForFinished();
    }

    void add(size_t index, DeltaTree::File &file, QString what)
    {
        // With eight files pending, the walk waits here for the oldest.
        if (m_pending.size() >= maximumPending)
            takeOldest();
        // The job takes the file over, so the walk must not use it afterwards.
        auto opened = std::make_shared<DeltaTree::File>(std::move(file));
        m_pending.emplace_back(index, QtConcurrent::run([opened, what] { return hashFile(*opened, what); }));
    }

    // Waits for every hash; throws what reading a file threw.
    void finish()
    {
        while (!m_pending.empty())
            takeOldest();
    }

private:
    static constexpr size_t maximumPending = 8;

    void takeOldest()
    {
        auto [index, hashing] = std::move(m_pending.front());
        m_pending.pop_front();
        const FileHash hash = hashing.result();
        if (hash.error)
            std::rethrow_exception(hash.error);
        // Reached by index because the vector may have moved its entries while growing.
        m_entries[index].size = hash.size;
        m_entries[index].sha256 = hash.sha256;
    }

    std::vector<Entry> &m_entries;
    std::deque<std::pair<size_t, QFuture<FileHash>>> m_pending;
};

} // namespace

std::vector<Entry> listTree(const QString &bundle)
{
    std::vector<Entry> entries;
    FileHashes hashes(entries);
    DeltaTree::walk(bundle, [&](const DeltaTree::Item &item, DeltaTree::File *file) {
        if (entries.size() >= maximumEntries || item.path.size() > maximumPathLength)
            throw InstallerError(QStringLiteral("%1 holds more than a delta can describe.").arg(bundle));
        Entry entry;
        entry.path = item.path;
        switch (item.kind) {
        case DeltaTree::Kind::folder:
            entry.type = EntryType::folder;
            break;
        case DeltaTree::Kind::file:
            entry.type = EntryType::file;
            entry.executable = item.executable;
            // The entry is pushed only after the switch, so the current size is the index it will
            // get.
            hashes.add(entries.size(), *file, bundle + u'/' + QString::fromUtf8(item.path));
            break;
        case DeltaTree::Kind::link:
            entry.type = EntryType::link;
            // A target longer than a manifest may hold shows by its one byte more.
            entry.linkTarget = item.linkTarget.left(maximumPathLength + 1);
            break;
        case DeltaTree::Kind::other:
            throw InstallerError(QStringLiteral("%1/%2 is neither a folder, a file nor a link.")
                                     .arg(bundle, QString::fromUtf8(item.path)));
        }
        entries.push_back(std::move(entry));
    });
    // Must come before the sort, which would leave the pending indices pointing at other entries.
    hashes.finish();
    // Plain byte order does not keep a folder next to its contents: "a-b" sorts between "a" and
    // "a/c", as '-' is below '/'.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return entries;
}

// The entries must come in the order listTree gives, as the same ones in another order hash
// differently. How a file is made (origin, source, payload size) is left out.
QByteArray treeHash(const std::vector<Entry> &entries)
{
    Sha256 hash;
    auto number = [&](quint64 value) {
        char bytes[8];
        qToLittleEndian(value, bytes);
        hash.add(QByteArrayView(bytes, 8));
    };
    auto text = [&](const QByteArray &value) {
        // The length in front keeps neighbouring texts apart: "ab", "c" and "a", "bc" would
        // otherwise feed the same bytes.
        number(quint64(value.size()));
        hash.add(value);
    };
    number(entries.size());
    for (const Entry &entry : entries) {
        // The type comes first because it decides which fields follow.
        number(quint64(entry.type));
        text(entry.path);
        switch (entry.type) {
        case EntryType::folder:
            break;
        case EntryType::file:
            number(entry.executable ? 1 : 0);
            number(entry.size);
            text(entry.sha256);
            break;
        case EntryType::link:
            text(entry.linkTarget);
            break;
        }
    }
    return hash.result();
}

} // namespace Delta
