#pragma once

#include "kit/feed/appcastitem.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>

#include <optional>

// The attributes of one start tag as a streaming parser hands them over: names and values
// in turn, UTF-8, ended by a null name.
class XmlAttributes
{
public:
    explicit XmlAttributes(const char *const *pairs) : m_pairs(pairs) {}

    // The value of the attribute named exactly `name`; nothing when it is absent.
    std::optional<QByteArrayView> value(QByteArrayView name) const;

private:
    const char *const *m_pairs;
};

// Turns the events of a streaming XML parser (namespace processing off, so names arrive
// with their prefix as written) into the items of an appcast. Only what stands directly in
// an `item` belongs to it: the last `enclosure` there that is neither a delta nor for another
// system (its `url`, `sparkle:edSignature` and `length` attributes), the last
// `sparkle:version`, `sparkle:minimumSystemVersion`, `sparkle:maximumSystemVersion` and
// `sparkle:channel`, and whether a `sparkle:informationalUpdate` names any version. What
// stands deeper (delta enclosures, the versions of an informational block) is not the item's;
// the enclosures of its `sparkle:deltas` are kept aside with it.
//
// Items meant for someone else are passed over as if absent: another channel, another
// system, and items informational for every installed version. So is an item whose maximum
// system version is not digits and dots, since no system could be compared with it.
// Each item is handed to a sink as soon as it ends, so that a caller need not keep them all.
// One reader serves one parse.
class AppcastReader
{
public:
    using ItemSink = std::function<void(AppcastItem &&item)>;

    explicit AppcastReader(ItemSink sink) : m_sink(std::move(sink)) {}

    void didStartElement(QByteArrayView name, const XmlAttributes &attributes);
    void foundCharacters(QByteArrayView characters);
    void didEndElement(QByteArrayView name);

private:
    void startItem();
    void readEnclosure(const XmlAttributes &attributes);
    void readDelta(const XmlAttributes &attributes);
    void endItem();

    ItemSink m_sink; // takes every item that had a version and an enclosure address, in document order
    int m_depth = 0; // of the innermost open element
    int m_itemDepth = 0; // of the open item; 0 outside items
    int m_informationalDepth = 0; // of the item's open informational block; 0 outside it
    int m_deltasDepth = 0; // of the item's open `sparkle:deltas`; 0 outside it

    // The open item, as read so far.
    std::optional<QByteArray> m_version;
    std::optional<QByteArray> m_minimumSystemVersion;
    std::optional<QByteArray> m_maximumSystemVersion;
    std::optional<QByteArray> m_channel;
    std::optional<QByteArray> m_url;
    std::optional<QByteArray> m_edSignature;
    std::optional<qint64> m_length;
    bool m_informational = false;
    bool m_informationalNamesVersions = false;
    QList<AppcastItem::Delta> m_deltas;

    QByteArray m_text; // since the most recent start tag within the item, UTF-8
};
