#pragma once

#include "kit/feed/appcastrelease.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <QXmlStreamAttributes>

#include <optional>

// Turns the events of a streaming XML parser (namespace processing off, so names arrive
// with their prefix as written) into the releases of an appcast. It reads only `item`, the
// `url`, `sparkle:edSignature` and `length` attributes of `enclosure`, `sparkle:version` and
// `sparkle:minimumSystemVersion`; everything else passes by. An enclosure address that is not
// https is no address. One reader serves one parse.
class AppcastReader
{
public:
    AppcastReader() = default;

    void didStartElement(QStringView name, const QXmlStreamAttributes &attributes);
    void foundCharacters(QStringView characters);
    void didEndElement(QStringView name);

    // Every item that had a version and a usable enclosure address, in document order.
    const QList<AppcastRelease> &releases() const { return m_releases; }

private:
    QList<AppcastRelease> m_releases;
    std::optional<QString> m_version;
    std::optional<QString> m_minimumSystemVersion;
    std::optional<QUrl> m_url;
    std::optional<QString> m_edSignature;
    std::optional<qint64> m_length;
    QString m_text; // since the most recent start tag, whatever element it opened
};
