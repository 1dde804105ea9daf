#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Small bundle trees written from a description.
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

} // namespace Trees
