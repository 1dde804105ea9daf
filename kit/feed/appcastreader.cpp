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
    } else if (name == u"enclosure") {
        m_url.reset();
        const QStringView value = attributes.value(QLatin1StringView("url"));
        if (!value.isNull()) {
            QUrl url(value.toString(), QUrl::StrictMode);
            if (url.isValid())
                m_url = std::move(url);
        }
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
            m_releases.append(AppcastRelease{*m_version, m_minimumSystemVersion, *m_url});
    }
}
