#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Small bundle trees written from a description, and everything a tree holds read back.
namespace Trees {

struct Node {
    enum Kind { folder, file, executable, link } kind;
    QString path;
    QByteArray content = {}; // a file's bytes or a link's target
};

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// Folders 0755 and files 0644 or 0755, as a release's bundle has them; parents are made
// as needed.
inline void write(const QString &root, const std::vector<Node> &nodes)
{
    QDir().mkpath(root);
    ::chmod(QFile::encodeName(root).constData(), 0755);
    for (const Node &node : nodes) {
        const QString path = root + u'/' + node.path;
        QDir().mkpath(QFileInfo(path).path());
        const QByteArray name = QFile::encodeName(path);
        switch (node.kind) {
        case Node::folder:
            ASSERT_TRUE(QDir().mkpath(path));
            ::chmod(name.constData(), 0755);
            break;
        case Node::file:
        case Node::executable: {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.constData();
            file.write(node.content);
            file.close();
            ::chmod(name.constData(), node.kind == Node::executable ? 0755 : 0644);
            break;
        }
        case Node::link:
            ASSERT_EQ(::symlink(node.content.constData(), name.constData()), 0) << name.constData();
            break;
        }
    }
}

// Every entry under `root` with its type, permission bits and content or target. An empty
// map when `root` does not exist.
inline std::map<std::string, std::string> read(const QString &root)
{
    std::map<std::string, std::string> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray name = QFile::encodeName(path);
        struct stat facts;
        if (::lstat(name.constData(), &facts) != 0)
            continue;
        std::string description = std::to_string(facts.st_mode & 07777) + ' ';
        if (S_ISDIR(facts.st_mode)) {
            description += "folder";
        } else if (S_ISLNK(facts.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(name.constData(), target, sizeof target);
            description = "link " + std::string(target, size_t(std::max<ssize_t>(n, 0)));
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray content = file.readAll();
            // Large contents by their hash, so that a difference stays readable.
            description += "file " + (content.size() <= 64 ? content : QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()).toStdString();
        }
        entries[QDir(root).relativeFilePath(path).toStdString()] = description;
    }
    return entries;
}

} // namespace Trees
