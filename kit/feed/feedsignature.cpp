#include "kit/feed/feedsignature.h"

#include "kit/failure/installererror.h"
#include "platform/filesignature.h"

#include <QList>

#include <algorithm>

namespace {

constexpr char trailerStart[] = "<!-- sparkle-signatures:";

[[noreturn]] void refuse(const char *reason)
{
    throw InstallerError(QStringLiteral("The list of releases could not be read: ") + QLatin1String(reason) + u'.');
}

bool isBlank(QByteArrayView bytes)
{
    return bytes.trimmed().isEmpty();
}

// Where the last trailer starts, or -1. A trailer ends the feed, and most feeds name none:
// the tail is searched backwards and the rest forwards (a backward search of megabytes is
// several times slower); only a feed that names one elsewhere is searched backwards whole.
qsizetype lastTrailerStart(const QByteArray &feed)
{
    constexpr qsizetype tailSize = 4096;
    const qsizetype tailStart = std::max<qsizetype>(0, feed.size() - tailSize);
    const qsizetype inTail = QByteArrayView(feed).sliced(tailStart).lastIndexOf(trailerStart);
    if (inTail >= 0)
        return tailStart + inTail;
    if (!feed.contains(trailerStart))
        return -1;
    return feed.lastIndexOf(trailerStart);
}

} // namespace

void checkFeedSignature(const QByteArray &feed, const QByteArray &publicKey, bool required)
{
    const qsizetype start = lastTrailerStart(feed);
    if (start < 0) {
        if (required)
            refuse("it carries no publisher's signature");
        return;
    }
    const qsizetype end = feed.indexOf("-->", start);
    if (end < 0 || !isBlank(QByteArrayView(feed).sliced(end + 3)))
        refuse("its signature trailer is malformed");
    // "edSignature: …" and "length: …", one a line, in that order.
    const QList<QByteArray> lines = feed.mid(start + qsizetype(sizeof trailerStart - 1), end - start - qsizetype(sizeof trailerStart - 1))
                                        .trimmed()
                                        .split('\n');
    if (lines.size() != 2 || !lines[0].trimmed().startsWith("edSignature:") || !lines[1].trimmed().startsWith("length:"))
        refuse("its signature trailer is malformed");
    const auto signature = QByteArray::fromBase64Encoding(lines[0].trimmed().mid(12).trimmed(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    bool number = false;
    const qint64 length = lines[1].trimmed().mid(7).trimmed().toLongLong(&number);
    if (!signature || signature.decoded.size() != FileSignature::signatureSize || !number || length < 0)
        refuse("its signature trailer is malformed");
    // Nothing unsigned may come before the trailer: the signed bytes reach up to it.
    if (length > start || !isBlank(QByteArrayView(feed).sliced(length, start - length)))
        refuse("its signature does not cover the whole feed");
    FileSignature::Verifier verifier(signature.decoded, publicKey);
    verifier.add(QByteArrayView(feed).first(length));
    if (!verifier.isValid())
        refuse("its signature is not the publisher's");
}
