#pragma once

#include "kit/config/installerconfig.h"
#include "platform/plist/propertylist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

#include <unistd.h>

// Bundles laid out on disk for placement tests, and what is on disk afterwards.
namespace Bundles {

enum class Format { xml, binary };

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

inline QByteArray binaryPropertyList(const QByteArray &xml)
{
    plist_t root = nullptr;
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray binary(bytes, qsizetype(length));
    std::free(bytes);
    plist_free(root);
    return binary;
}

inline void writeInfo(const QString &bundle, const QVariantMap &info, Format format = Format::xml)
{
    const QByteArray xml = xmlPropertyList(info);
    writeFile(bundle + QStringLiteral("/Contents/Info.plist"), format == Format::xml ? xml : binaryPropertyList(xml));
}

inline QVariantMap corvaneInfo(const QString &build)
{
    return {
        {QStringLiteral("CFBundleIdentifier"), InstallerConfig::bundleIdentifier()},
        {QStringLiteral("CFBundleVersion"), build},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Corvane")},
    };
}

// A Corvane bundle of `build` whose every file carries `build`, so a mixed or half-copied
// tree is told apart from a whole one.
inline void makeCorvane(const QString &bundle, const QString &build, Format format = Format::xml)
{
    writeInfo(bundle, corvaneInfo(build), format);
    const QByteArray tag = build.toUtf8();
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Corvane"), "#!/bin/sh\necho " + tag + '\n');
    for (const char *name : {"a", "b", "c"})
        writeFile(bundle + QStringLiteral("/Contents/Resources/%1.txt").arg(QLatin1String(name)), tag + ' ' + name);
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Corvane"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// The names in a folder, hidden ones included.
inline QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Every entry below `root` with its content (files) or link text; empty for nothing there.
inline QMap<QString, QByteArray> snapshot(const QString &root)
{
    QMap<QString, QByteArray> tree;
    if (!QFileInfo(root).isDir() || QFileInfo(root).isSymLink())
        return tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray value;
        if (info.isSymLink()) {
            char link[4096] = {};
            const ssize_t length = ::readlink(QFile::encodeName(path).constData(), link, sizeof link - 1);
            value = "link " + QByteArray(link, length > 0 ? length : 0);
        } else if (info.isDir()) {
            value = "folder";
        } else if (!info.isFile()) {
            value = "special"; // a FIFO, say: never opened, which could block
        } else {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            value = file.readAll();
        }
        tree.insert(path.mid(root.size()), value);
    }
    return tree;
}

} // namespace Bundles
