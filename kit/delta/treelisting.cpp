#include "kit/delta/treelisting.h"

#include "kit/delta/sha256.h"
#include "kit/delta/treefiles.h"
#include "kit/failure/installererror.h"
#include "platform/platformerror.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Delta {

namespace {

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};

class Lister
{
public:
    explicit Lister(QString bundle) : m_bundle(std::move(bundle)) {}

    void walk(int folder, const QByteArray &prefix)
    {
        const int copy = ::dup(folder);
        if (copy < 0)
            throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
        std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
        if (!dir) {
            ::close(copy);
            throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
        }
        for (;;) {
            errno = 0;
            const dirent *item = ::readdir(dir.get());
            if (!item) {
                if (errno != 0)
                    throw PlatformError::fromErrno(errno, describe(prefix), PlatformError::Access::Read);
                return;
            }
            const QByteArray name(item->d_name);
            if (name == "." || name == "..")
                continue;
            add(folder, name, prefix.isEmpty() ? name : prefix + '/' + name);
        }
    }

    std::vector<Entry> entries;

private:
    void add(int folder, const QByteArray &name, const QByteArray &path)
    {
        if (entries.size() >= maximumEntries || path.size() > maximumPathLength)
            throw InstallerError(QStringLiteral("%1 holds more than a delta can describe.").arg(m_bundle));
        struct stat facts;
        if (::fstatat(folder, name.constData(), &facts, AT_SYMLINK_NOFOLLOW) != 0)
            throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
        Entry entry;
        entry.path = path;
        if (S_ISDIR(facts.st_mode)) {
            entry.type = EntryType::folder;
            entries.push_back(entry);
            UniqueFd child(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isValid())
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            walk(child.get(), path);
        } else if (S_ISREG(facts.st_mode)) {
            entry.type = EntryType::file;
            entry.executable = (facts.st_mode & S_IXUSR) != 0;
            UniqueFd file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!file.isValid())
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            Sha256 hash;
            readChunks(file.get(), describe(path), [&](QByteArrayView chunk) {
                entry.size += quint64(chunk.size());
                hash.add(chunk);
            });
            entry.sha256 = hash.result();
            entries.push_back(entry);
        } else if (S_ISLNK(facts.st_mode)) {
            entry.type = EntryType::link;
            QByteArray target(maximumPathLength + 1, Qt::Uninitialized);
            const ssize_t n = ::readlinkat(folder, name.constData(), target.data(), size_t(target.size()));
            if (n < 0)
                throw PlatformError::fromErrno(errno, describe(path), PlatformError::Access::Read);
            target.resize(n);
            entry.linkTarget = target;
            entries.push_back(entry);
        } else {
            throw InstallerError(QStringLiteral("%1 is neither a folder, a file nor a link.").arg(describe(path)));
        }
    }

    QString describe(const QByteArray &path) const
    {
        return path.isEmpty() ? m_bundle : m_bundle + u'/' + QString::fromUtf8(path);
    }

    QString m_bundle;
};

} // namespace

std::vector<Entry> listTree(const QString &bundle)
{
    const UniqueFd root = openFolder(bundle);
    Lister lister(bundle);
    lister.walk(root.get(), QByteArray());
    std::sort(lister.entries.begin(), lister.entries.end(),
              [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return std::move(lister.entries);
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
