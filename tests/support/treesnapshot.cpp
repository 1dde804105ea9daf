/*
 * Turns a folder into a sorted map from relative path to a one-line description, so that trees can
 * be compared as plain text. snapshotTree() walks the entries and describe() builds each text from
 * an lstat result, adding the facts that were asked for. Links are described themselves and not
 * followed. Entries that cannot be read get a placeholder text and do not stop the walk.
 */
#include "tests/support/treesnapshot.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string octal(mode_t mode)
{
    char text[8];
    // The mask drops the file type bits and keeps setuid, setgid and sticky: 0100644 gives "0644".
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

std::string linkTarget(const QByteArray &path)
{
    char target[4096];
    const ssize_t length = ::readlink(path.constData(), target, sizeof target);
    // readlink does not terminate the text, so the length is passed on. A failure, -1, becomes an
    // empty target.
    return std::string(target, size_t(std::max<ssize_t>(length, 0)));
}

std::string content(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    const QByteArray bytes = file.readAll();
    if (bytes.size() <= 64)
        return testing::PrintToString(bytes.toStdString());
    return "sha256:" + QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() + " ("
        + std::to_string(bytes.size()) + " bytes)";
}

std::string attributes(const QByteArray &path)
{
    char names[4096];
    const ssize_t size = ::llistxattr(path.constData(), names, sizeof names);
    QStringList list;
    // The names lie end to end, each closed by a null byte: "user.a" and "user.b" start at 0 and
    // 7, with a size of 14. A failed listing gives -1 and the loop is skipped.
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t length = ::lgetxattr(path.constData(), names + at, value, sizeof value);
        list << QString::fromUtf8(names + at) + QLatin1Char('=')
                    + QString::fromUtf8(value, std::max<ssize_t>(length, 0));
    }
    // The listing order is up to the file system, so sorting keeps equal sets equal.
    list.sort();
    return " [" + list.join(QLatin1Char(',')).toStdString() + ']';
}

std::string describe(const QString &path, const TreeFacts &facts)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The entry may vanish between being listed and being examined here.
    if (::lstat(native.constData(), &st) != 0)
        return "(gone)";
    std::string description;
    if (S_ISLNK(st.st_mode))
        description = "link -> " + linkTarget(native);
    else if (S_ISDIR(st.st_mode))
        description = "folder";
    else if (S_ISREG(st.st_mode))
        description = "file";
    else
        description = "special";
    if (facts.modes && !S_ISLNK(st.st_mode))
        description += ' ' + octal(st.st_mode);
    if (S_ISREG(st.st_mode))
        description += ' ' + content(path);
    if (facts.times)
        description += " modified " + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
    if (facts.attributes)
        description += attributes(native);
    return description;
}

} // namespace

TreeSnapshot snapshotTree(const QString &root, TreeFacts facts)
{
    TreeSnapshot tree;
    const QFileInfo info(root);
    // isDir() follows links, so a link to a folder has to be turned away separately.
    if (!info.isDir() || info.isSymLink())
        return tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cutting off the root's length keeps the leading slash: "/tmp/t/a" under "/tmp/t" becomes
        // "/a".
        tree.entries[path.mid(root.size()).toStdString()] = describe(path, facts);
    }
    return tree;
}

void PrintTo(const TreeSnapshot &tree, std::ostream *os)
{
    if (tree.isEmpty()) {
        *os << "(no tree)";
        return;
    }
    for (const auto &[path, description] : tree.entries)
        *os << "\n    " << path << ": " << description;
}
