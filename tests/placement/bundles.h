/*
 * Writes small application bundles to disk for tests and lists what a folder holds afterwards.
 * makeCorvane builds a whole bundle out of writeInfo and writeFile, and writeInfo serializes a map
 * to XML, which passes through binaryPropertyList when the binary form is asked for.
 */
#pragma once

#include "kit/config/installerconfig.h"
#include "platform/plist/propertylist.h"

#include <QDir>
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
    // Creates missing parent folders first, so callers can name a deep path in a bundle that does
    // not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failed open marks the test as failed but returns from this function only; the caller
    // carries on.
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
    // Copies the bytes, so the buffer from libplist can be freed before returning.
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
    // With build "2", a.txt holds "2 a" and the script echoes 2.
    const QByteArray tag = build.toUtf8();
    writeFile(bundle + QStringLiteral("/Contents/MacOS/Corvane"), "#!/bin/sh\necho " + tag + '\n');
    for (const char *name : {"a", "b", "c"})
        writeFile(bundle + QStringLiteral("/Contents/Resources/%1.txt").arg(QLatin1String(name)), tag + ' ' + name);
    // Mode 0755, set once the script exists, because a newly written file has no execute bit.
    QFile::setPermissions(bundle + QStringLiteral("/Contents/MacOS/Corvane"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// The names in a folder, hidden ones included.
inline QStringList entries(const QString &folder)
{
    // System also brings in dangling links, and sorting by name lets tests compare against a fixed
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace Bundles
