#include "kit/feed/parseappcast.h"

#include "kit/feed/appcastreader.h"
#include "kit/run/installererror.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

QByteArrayView view(const xmlChar *text)
{
    const char *chars = reinterpret_cast<const char *>(text);
    return QByteArrayView(chars, chars ? qsizetype(std::strlen(chars)) : 0);
}

// The handlers of the DTD's declarations need the parser's context as their user data, so
// the reader travels in the context's private field (which the parses of entity contents
// inherit).
AppcastReader &readerOf(void *context)
{
    return *static_cast<AppcastReader *>(static_cast<xmlParserCtxt *>(context)->_private);
}

struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};

void startElement(void *context, const xmlChar *name, const xmlChar **attributes)
{
    bool hasReferences = false;
    for (const xmlChar **pair = attributes; pair && pair[0]; pair += 2)
        hasReferences = hasReferences || (pair[1] && std::strchr(reinterpret_cast<const char *>(pair[1]), '&'));
    if (!hasReferences) {
        readerOf(context).didStartElement(view(name), XmlAttributes(reinterpret_cast<const char *const *>(attributes)));
        return;
    }
    // Without entity substitution the parser leaves references in attribute values as
    // written, and an ampersand as "&#38;"; they are expanded here, within the parser's
    // bounds, as in text.
    std::vector<std::unique_ptr<xmlChar, XmlFree>> expanded;
    std::vector<const char *> pairs;
    for (const xmlChar **pair = attributes; pair[0]; pair += 2) {
        expanded.emplace_back(xmlStringDecodeEntities(static_cast<xmlParserCtxt *>(context), pair[1], XML_SUBSTITUTE_REF, 0, 0, 0));
        pairs.push_back(reinterpret_cast<const char *>(pair[0]));
        pairs.push_back(expanded.back() ? reinterpret_cast<const char *>(expanded.back().get()) : "");
    }
    pairs.push_back(nullptr);
    readerOf(context).didStartElement(view(name), XmlAttributes(pairs.data()));
}

void endElement(void *context, const xmlChar *name)
{
    readerOf(context).didEndElement(view(name));
}

void characters(void *context, const xmlChar *text, int length)
{
    readerOf(context).foundCharacters(QByteArrayView(reinterpret_cast<const char *>(text), length));
}

void ignore(void *, const xmlChar *, int) {}

struct ParserContextFree {
    void operator()(xmlParserCtxt *context) const
    {
        // The document holds only the declarations of an internal DTD: elements reach the
        // reader, never a tree.
        if (context->myDoc)
            xmlFreeDoc(context->myDoc);
        xmlFreeParserCtxt(context);
    }
};

// Some errors (of encodings, of input) are reported outside any parser context, through a
// handler of the calling thread that prints them; they are silenced while a feed is parsed.
class QuietGenericErrors
{
public:
    QuietGenericErrors()
        : m_handler(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(m_context, m_handler); }
    QuietGenericErrors(const QuietGenericErrors &) = delete;
    QuietGenericErrors &operator=(const QuietGenericErrors &) = delete;

private:
    static void ignoreMessage(void *, const char *, ...) {}

    xmlGenericErrorFunc m_handler;
    void *m_context;
};

QString failureOf(xmlParserCtxt *context)
{
    const xmlError *error = xmlCtxtGetLastError(context);
    if (!error || !error->message)
        return appcastReadFailureDescription(std::nullopt);
    return appcastReadFailureDescription(QStringLiteral("%1 (line %2, column %3)")
                                             .arg(QString::fromUtf8(error->message).trimmed())
                                             .arg(error->line)
                                             .arg(error->int2));
}

} // namespace

QString appcastReadFailureDescription(const std::optional<QString> &parserError)
{
    return QStringLiteral("The list of releases could not be read: ")
        + (parserError ? QStringLiteral("Optional(") + *parserError + QLatin1Char(')') : QStringLiteral("nil"));
}

QList<AppcastItem> readAppcast(const QByteArray &document)
{
    if (document.size() > INT_MAX)
        throw InstallerError(appcastReadFailureDescription(QStringLiteral("The document is too large.")));
    // The parser makes no context for nothing at all; this is its sentence for blank input.
    if (document.isEmpty())
        throw InstallerError(appcastReadFailureDescription(QStringLiteral("Document is empty (line 1, column 1)")));
    const QuietGenericErrors quiet;
    std::unique_ptr<xmlParserCtxt, ParserContextFree> context(
        xmlCreateMemoryParserCtxt(document.constData(), int(document.size())));
    if (!context)
        throw InstallerError(appcastReadFailureDescription(std::nullopt));

    // The first version of the handler gives names as written, with no namespace processing:
    // the Sparkle elements are known by their prefix only. The declarations of an internal
    // DTD keep their default handlers, so that declared entities can be expanded (within
    // the parser's bounds); nothing outside the document is loaded or resolved.
    xmlSAXHandler *handler = context->sax;
    xmlSAXVersion(handler, 1);
    handler->startElement = startElement;
    handler->endElement = endElement;
    handler->characters = characters;
    handler->ignorableWhitespace = characters;
    handler->cdataBlock = ignore; // CDATA sections deliver no text
    handler->comment = nullptr;
    handler->processingInstruction = nullptr;
    handler->reference = nullptr;
    handler->externalSubset = nullptr;
    handler->resolveEntity = nullptr;
    // Errors are kept in the context, never printed.
    handler->warning = nullptr;
    handler->error = nullptr;
    handler->fatalError = nullptr;

    AppcastReader reader;
    context->_private = &reader;
    // No XML_PARSE_NOENT (no external entity is substituted), no DTD loading, and no
    // XML_PARSE_HUGE, which would lift the bounds on depth, text and entity expansion.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    const int result = xmlParseDocument(context.get());
    if (result != 0 || !context->wellFormed)
        throw InstallerError(failureOf(context.get()));
    return reader.items();
}

QList<AppcastRelease> parseAppcast(const QByteArray &document, const QUrl &feed)
{
    QList<AppcastRelease> releases;
    for (const AppcastItem &item : readAppcast(document)) {
        if (std::optional<AppcastRelease> release = item.release(feed))
            releases.append(*std::move(release));
    }
    return releases;
}
