#include "kit/feed/appcastreader.h"

#include <cstring>

namespace {

// Longer than any real system version.
constexpr qsizetype maximumSystemVersionLength = 32;

// Digits separated by single dots, as a system names its version.
bool isWellFormedSystemVersion(QStringView version)
{
    if (version.isEmpty() || version.size() > maximumSystemVersionLength)
        return false;
    bool afterDigit = false;
    for (const QChar c : version) {
        if (c >= u'0' && c <= u'9')
            afterDigit = true;
        else if (c == u'.' && afterDigit)
            afterDigit = false;
        else
            return false;
    }
    return afterDigit;
}

std::optional<QString> trimmed(const std::optional<QByteArray> &text)
{
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(*text).trimmed();
}

} // namespace

std::optional<QByteArrayView> XmlAttributes::value(QByteArrayView name) const
{
    if (!m_pairs)
        return std::nullopt;
    for (const char *const *pair = m_pairs; pair[0]; pair += 2) {
        if (name == QByteArrayView(pair[0], qsizetype(std::strlen(pair[0]))))
            return QByteArrayView(pair[1] ? pair[1] : "", pair[1] ? qsizetype(std::strlen(pair[1])) : 0);
    }
    return std::nullopt;
}

void AppcastReader::didStartElement(QByteArrayView name, const XmlAttributes &attributes)
{
    ++m_depth;
    // Every start tag empties the text, so a parent's text is only what follows its last
    // child's start tag.
    m_text.resize(0);
    if (m_itemDepth == 0) {
        if (name == "item") {
            startItem();
            m_itemDepth = m_depth;
        }
        return;
    }
    if (m_depth == m_itemDepth + 1) {
        if (name == "enclosure") {
            readEnclosure(attributes);
        } else if (name == "sparkle:informationalUpdate") {
            m_informational = true;
            m_informationalDepth = m_depth;
        } else if (name == "sparkle:deltas") {
            m_deltasDepth = m_depth;
        }
    } else if (m_deltasDepth != 0 && m_depth == m_deltasDepth + 1) {
        if (name == "enclosure")
            readDelta(attributes);
    } else if (m_informationalDepth != 0 && m_depth == m_informationalDepth + 1) {
        if (name == "sparkle:belowVersion" || name == "sparkle:version")
            m_informationalNamesVersions = true;
    }
}

void AppcastReader::foundCharacters(QByteArrayView characters)
{
    if (m_itemDepth != 0)
        m_text.append(characters);
}

void AppcastReader::didEndElement(QByteArrayView name)
{
    if (m_itemDepth != 0) {
        if (m_depth == m_itemDepth + 1) {
            if (name == "sparkle:version")
                m_version = m_text;
            else if (name == "sparkle:minimumSystemVersion")
                m_minimumSystemVersion = m_text;
            else if (name == "sparkle:maximumSystemVersion")
                m_maximumSystemVersion = m_text;
            else if (name == "sparkle:channel")
                m_channel = m_text;
            else if (name == "sparkle:informationalUpdate")
                m_informationalDepth = 0;
            else if (name == "sparkle:deltas")
                m_deltasDepth = 0;
        } else if (m_depth == m_itemDepth) {
            endItem();
            m_itemDepth = 0;
        }
    }
    --m_depth;
}

void AppcastReader::startItem()
{
    m_version.reset();
    m_minimumSystemVersion.reset();
    m_maximumSystemVersion.reset();
    m_channel.reset();
    m_url.reset();
    m_edSignature.reset();
    m_length.reset();
    m_informational = false;
    m_informationalNamesVersions = false;
    m_informationalDepth = 0;
    m_deltasDepth = 0;
    m_deltas.clear();
}

void AppcastReader::readEnclosure(const XmlAttributes &attributes)
{
    // A delta only turns one given version into this one; a fresh install needs the
    // whole image.
    if (attributes.value("sparkle:deltaFrom"))
        return;
    // A feed shared with other systems' updaters may give each system its own enclosure
    // in one item; only the one for this system (or for any) is this installer's.
    if (const std::optional<QByteArrayView> os = attributes.value("sparkle:os"); os && *os != "macos")
        return;
    // The enclosure's attributes travel together: the last full enclosure gives them all.
    auto copy = [](std::optional<QByteArrayView> value) {
        return value ? std::optional<QByteArray>(value->toByteArray()) : std::nullopt;
    };
    m_url = copy(attributes.value("url"));
    m_edSignature = copy(attributes.value("sparkle:edSignature"));
    m_length.reset();
    if (const std::optional<QByteArrayView> text = attributes.value("length")) {
        bool ok = false;
        const qint64 length = text->toLongLong(&ok);
        // RSS writes 0 for a size not known, and no disk image is empty.
        if (ok && length > 0)
            m_length = length;
    }
}

void AppcastReader::readDelta(const XmlAttributes &attributes)
{
    const std::optional<QByteArrayView> from = attributes.value("sparkle:deltaFrom");
    const std::optional<QByteArrayView> url = attributes.value("url");
    if (!from || !url)
        return;
    if (const std::optional<QByteArrayView> os = attributes.value("sparkle:os"); os && *os != "macos")
        return;
    AppcastItem::Delta delta{from->toByteArray(), url->toByteArray(), std::nullopt, std::nullopt};
    if (const std::optional<QByteArrayView> signature = attributes.value("sparkle:edSignature"))
        delta.edSignature = signature->toByteArray();
    if (const std::optional<QByteArrayView> text = attributes.value("length")) {
        bool ok = false;
        const qint64 length = text->toLongLong(&ok);
        if (ok && length > 0)
            delta.length = length;
    }
    m_deltas.append(std::move(delta));
}

void AppcastReader::endItem()
{
    std::optional<QString> version = trimmed(m_version);
    if (!version || !m_url)
        return;
    if (m_channel && !QString::fromUtf8(*m_channel).trimmed().isEmpty())
        return; // this installer follows the default channel only
    if (m_informational && !m_informationalNamesVersions)
        return; // informational whatever is installed: nothing to install
    std::optional<QString> maximum = trimmed(m_maximumSystemVersion);
    // A cap that names no version cannot be honoured, so the item is passed over.
    if (maximum && !isWellFormedSystemVersion(*maximum))
        return;
    std::optional<QString> minimum = trimmed(m_minimumSystemVersion);
    m_sink(AppcastItem{*std::move(version), std::move(minimum), std::move(maximum), *m_url, m_edSignature, m_length,
                       std::move(m_deltas)});
}
