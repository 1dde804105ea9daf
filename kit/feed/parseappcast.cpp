#include "kit/feed/parseappcast.h"

#include "kit/feed/appcastreader.h"
#include "kit/failure/installererror.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr qsizetype pieceSize = 64 * 1024;
// The parser's own bound on nesting, which its push interface does not apply.
constexpr int maximumDepth = 256;

struct Parse {
    explicit Parse(const AppcastReader::ItemSink &sink) : reader(sink) {}

    AppcastReader reader;
    int depth = 0;
    bool tooDeep = false;
};

QByteArrayView view(const xmlChar *text)
{
    const char *chars = reinterpret_cast<const char *>(text);
    return QByteArrayView(chars, chars ? qsizetype(std::strlen(chars)) : 0);
}

// The handlers of the DTD's declarations need the parser's context as their user data, so
// the reader travels in the context's private field (which the parses of entity contents
// inherit).
Parse &parseOf(void *context)
{
    return *static_cast<Parse *>(static_cast<xmlParserCtxt *>(context)->_private);
}

AppcastReader &readerOf(void *context)
{
    return parseOf(context).reader;
}

struct XmlFree {
    void operator()(xmlChar *text) const { xmlFree(text); }
};

void startElement(void *context, const xmlChar *name, const xmlChar **attributes)
{
    Parse &parse = parseOf(context);
    if (++parse.depth > maximumDepth) {
        parse.tooDeep = true;
        xmlStopParser(static_cast<xmlParserCtxt *>(context));
        return;
    }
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
        expanded.emplace_back(pair[1] ? xmlStringDecodeEntities(static_cast<xmlParserCtxt *>(context), pair[1],
                                                                XML_SUBSTITUTE_REF, 0, 0, 0)
                                      : nullptr);
        pairs.push_back(reinterpret_cast<const char *>(pair[0]));
        pairs.push_back(expanded.back() ? reinterpret_cast<const char *>(expanded.back().get()) : "");
    }
    pairs.push_back(nullptr);
    readerOf(context).didStartElement(view(name), XmlAttributes(pairs.data()));
}

void endElement(void *context, const xmlChar *name)
{
    --parseOf(context).depth;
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

void readAppcast(const QByteArray &document, const AppcastReader::ItemSink &sink)
{
    const QuietGenericErrors quiet;
    // Fed in pieces: the parser then keeps only a piece's worth of the document, instead of a
    // copy of all of it.
    std::unique_ptr<xmlParserCtxt, ParserContextFree> context(xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr));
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

    Parse parse(sink);
    context->_private = &parse;
    // No XML_PARSE_NOENT (no external entity is substituted), no DTD loading, and no
    // XML_PARSE_HUGE, which would lift the bounds on depth, text and entity expansion.
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    qsizetype offset = 0;
    int result = 0;
    do {
        const int piece = int(std::min(document.size() - offset, pieceSize));
        result = xmlParseChunk(context.get(), document.constData() + offset, piece, offset + piece == document.size());
        offset += piece;
    } while (result == 0 && offset < document.size());
    if (parse.tooDeep) {
        throw InstallerError(appcastReadFailureDescription(QStringLiteral("Excessive depth in document: %1 (line %2, column %3)")
                                                               .arg(maximumDepth)
                                                               .arg(xmlSAX2GetLineNumber(context.get()))
                                                               .arg(xmlSAX2GetColumnNumber(context.get()))));
    }
    if (result != 0 || !context->wellFormed)
        throw InstallerError(failureOf(context.get()));
}

QList<AppcastItem> readAppcast(const QByteArray &document)
{
    QList<AppcastItem> items;
    readAppcast(document, [&items](AppcastItem &&item) { items.append(std::move(item)); });
    return items;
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
