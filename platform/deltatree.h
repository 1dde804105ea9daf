#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// File access for reading bundle trees and building new ones from a delta: nothing is ever
// reached through a link. Paths inside a tree are '/'-separated bytes, relative to its root.
// Every failure throws PlatformError with the `what` given as its text.
namespace DeltaTree {

// The size a file is read in: small enough that a chunk read, hashed and written stays in
// the processor's cache.
inline constexpr qsizetype chunkSize = 256 << 10;

// An open file; closed when it goes.
class File
{
public:
    File() = default;
    // Takes over a native handle.
    explicit File(qintptr handle) : m_handle(handle) {}
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // Opens the file at `path` for reading; a link at `path` is followed.
    static File open(const QString &path, const QString &what);

    struct Facts {
        bool regular = false;
        quint64 size = 0;
    };
    Facts facts(const QString &what) const;

    // Reads on to the end in chunks, handing each to `chunk`.
    void readAll(const QString &what, const std::function<void(QByteArrayView)> &chunk);
    // Reads on up to `size` bytes in chunks; gives how many there were (fewer when the file
    // ends first).
    quint64 read(quint64 size, const QString &what, const std::function<void(QByteArrayView)> &chunk);
    // Writes all of `bytes`.
    void write(QByteArrayView bytes, const QString &what);
    // Copies up to `limit` bytes from where `source` stands to the end of this file within
    // the kernel (sharing the blocks where the file system can), and gives how many; nothing
    // (and nothing copied) when the file systems do not allow it.
    std::optional<quint64> copyFrom(File &source, quint64 limit, const QString &what);
    // Closes now, so that a late write error (a full disk on some file systems) is seen.
    void close(const QString &what);

private:
    qintptr m_handle = -1;
};

// A real folder (never a link to one), the root of a tree.
class Folder
{
public:
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    static Folder open(const QString &path);
    // Creates the folder, which must not exist, with modes 0755.
    static Folder create(const QString &path);

    // Opens the file at `path` below this folder for reading. May be called on any thread.
    File openFile(QByteArrayView path, const QString &what) const;
    // Creates a file (0755 when `executable`, else 0644), a folder (0755) or a link at
    // `path`, whose folder must exist; none of them may exist yet.
    File createFile(QByteArrayView path, bool executable, const QString &what) const;
    void createFolder(QByteArrayView path, const QString &what) const;
    void createLink(QByteArrayView path, const QByteArray &target, const QString &what) const;

private:
    explicit Folder(qintptr handle) : m_handle(handle) {}

    qintptr m_handle = -1;
};

enum class Kind { folder, file, link, other };

struct Item {
    QByteArray path;
    Kind kind = Kind::other;
    bool executable = false; // files: the owner may run it
    QByteArray linkTarget;
};

// Visits everything below the folder `root`, a folder before what it holds, without
// following any link; `file` is the item opened for reading when it is a file, else null.
// Whatever `visit` throws ends the walk.
void walk(const QString &root, const std::function<void(const Item &item, File *file)> &visit);

} // namespace DeltaTree
