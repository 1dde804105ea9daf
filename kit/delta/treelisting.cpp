#include "kit/delta/treelisting.h"

#include "kit/delta/sha256.h"
#include "kit/failure/installererror.h"
#include "platform/deltatree.h"

#include <QtEndian>

#include <algorithm>

namespace Delta {

std::vector<Entry> listTree(const QString &bundle)
{
    std::vector<Entry> entries;
    DeltaTree::walk(bundle, [&](const DeltaTree::Item &item, DeltaTree::File *file) {
        if (entries.size() >= maximumEntries || item.path.size() > maximumPathLength)
            throw InstallerError(QStringLiteral("%1 holds more than a delta can describe.").arg(bundle));
        Entry entry;
        entry.path = item.path;
        switch (item.kind) {
        case DeltaTree::Kind::folder:
            entry.type = EntryType::folder;
            break;
        case DeltaTree::Kind::file: {
            entry.type = EntryType::file;
            entry.executable = item.executable;
            Sha256 hash;
            file->readAll(bundle + u'/' + QString::fromUtf8(item.path), [&](QByteArrayView chunk) {
                entry.size += quint64(chunk.size());
                hash.add(chunk);
            });
            entry.sha256 = hash.result();
            break;
        }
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
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return entries;
}

QByteArray treeHash(const std::vector<Entry> &entries)
{
    Sha256 hash;
    auto number = [&](quint64 value) {
        char bytes[8];
        qToLittleEndian(value, bytes);
        hash.add(QByteArrayView(bytes, 8));
    };
    auto text = [&](const QByteArray &value) {
        number(quint64(value.size()));
        hash.add(value);
    };
    number(entries.size());
    for (const Entry &entry : entries) {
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
