#include "kit/feed/appcastreader.h"

void AppcastReader::didStartElement(QStringView name, const QXmlStreamAttributes &attributes)
{
    // Every start tag empties the text, so a parent's text is only what follows its last
    // child's start tag.
    m_text.resize(0);
    if (name == u"item") {
        m_version.reset();
        m_minimumSystemVersion.reset();
        m_url.reset();
        m_edSignature.reset();
        m_length.reset();
    } else if (name == u"enclosure") {
        // The enclosure's address, signature and size travel together: the last enclosure
        // of an item gives all three.
        m_url.reset();
        m_edSignature.reset();
        m_length.reset();
        const QStringView value = attributes.value(QLatin1StringView("url"));
        if (!value.isNull()) {
            QUrl url(value.toString(), QUrl::StrictMode);
            // Only an https address is usable: a release is code this machine will run.
            if (url.isValid() && url.scheme() == u"https" && !url.host().isEmpty())
                m_url = std::move(url);
        }
        if (attributes.hasAttribute(QLatin1StringView("sparkle:edSignature")))
            m_edSignature = attributes.value(QLatin1StringView("sparkle:edSignature")).toString();
        bool ok = false;
        const qint64 length = attributes.value(QLatin1StringView("length")).toLongLong(&ok);
        if (ok && length >= 0)
            m_length = length;
    }
}

void AppcastReader::foundCharacters(QStringView characters)
{
    m_text.append(characters);
}

void AppcastReader::didEndElement(QStringView name)
{
    if (name == u"sparkle:version") {
        m_version = m_text.trimmed();
    } else if (name == u"sparkle:minimumSystemVersion") {
        m_minimumSystemVersion = m_text.trimmed();
    } else if (name == u"item") {
        // The item state stays until the next item starts.
        if (m_version && m_url)
            m_releases.append(AppcastRelease{*m_version, m_minimumSystemVersion, *m_url, m_edSignature, m_length});
    }
}
