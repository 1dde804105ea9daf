#include "kit/feed/parseappcast.h"

#include "kit/feed/appcastreader.h"
#include "kit/run/installererror.h"

#include <QBuffer>
#include <QXmlStreamReader>

QString appcastReadFailureDescription(const std::optional<QString> &parserError)
{
    return QStringLiteral("The list of releases could not be read: ")
        + (parserError ? QStringLiteral("Optional(") + *parserError + QLatin1Char(')') : QStringLiteral("nil"));
}

QList<AppcastRelease> parseAppcast(const QByteArray &document)
{
    AppcastReader reader;
    // Read through a device: Qt's parser decodes a device's bytes chunk by chunk, which is
    // markedly faster than handing it the whole array.
    QBuffer input;
    input.setData(document);
    input.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&input);
    // Names must arrive as written: the Sparkle elements are known by their prefix only.
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            reader.didStartElement(xml.qualifiedName(), xml.attributes());
            break;
        case QXmlStreamReader::Characters:
            // CDATA sections deliver no text.
            if (!xml.isCDATA())
                reader.foundCharacters(xml.text());
            break;
        case QXmlStreamReader::EndElement:
            reader.didEndElement(xml.qualifiedName());
            break;
        default:
            // References to entities the document declares nowhere (it may name an external
            // DTD, which is never fetched) contribute no text.
            break;
        }
    }
    if (xml.hasError()) {
        throw InstallerError(appcastReadFailureDescription(QStringLiteral("%1 (line %2, column %3)")
                                                               .arg(xml.errorString())
                                                               .arg(xml.lineNumber())
                                                               .arg(xml.columnNumber())));
    }
    return reader.releases();
}
