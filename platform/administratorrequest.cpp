/*
 * Turns a request into a command line and back, with one set of flag constants for both
 * directions. Parsing goes from shape to content: the number of arguments, then flags and control
 * characters pair by pair, then the single values. The first check that fails ends it through
 * refuse(), so a caller gets either a complete request or none.
 */
#include "platform/administratorrequest.h"

#include "platform/filesignature.h"

#include <QByteArray>
#include <QDir>

namespace {

const QLatin1StringView imageFlag{"--image"};
const QLatin1StringView lengthFlag{"--length"};
const QLatin1StringView signatureFlag{"--signature"};
const QLatin1StringView identifierFlag{"--identifier"};
const QLatin1StringView versionFlag{"--version"};
const QLatin1StringView destinationFlag{"--destination"};
const QLatin1StringView replaceFlag{"--replace"};
const QLatin1StringView installFlag{"--install"};

bool hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    }
    return false;
}

bool isCleanAbsolutePath(const QString &path)
{
    // A path that cleaning would change is refused: "/a/../b" cleans to "/b" and so differs. The
    // size test is for "/", which cleans to itself.
    return path.startsWith(QLatin1Char('/')) && path.size() > 1 && QDir::cleanPath(path) == path;
}

std::optional<qint64> decimal(const QString &text)
{
    // The largest qint64 has 19 digits, so 18 always fit and the conversion below cannot overflow.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    // Checked by hand because toLongLong() would also take a sign, as in "+5".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const qint64 value = text.toLongLong();
    return value > 0 ? std::optional(value) : std::nullopt;
}

bool isSignature(const QString &text)
{
    // Encoding the bytes again and comparing leaves one accepted spelling for each signature: 64
    // bytes make 88 characters, and the same text without its "=" padding is refused.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == FileSignature::signatureSize
        && QString::fromLatin1(decoded.decoded.toBase64()) == text;
}

std::optional<AdministratorRequest> refuse(QString *problem, const QString &why)
{
    if (problem)
        *problem = why;
    return std::nullopt;
}

} // namespace

QStringList requestArguments(const AdministratorRequest &request)
{
    // The order must stay that of the flags array in parseAdministratorRequest(), which reads by
    // position.
    return {imageFlag,      request.image,
            lengthFlag,     QString::number(request.length),
            signatureFlag,  request.signature,
            identifierFlag, request.identifier,
            versionFlag,    request.version,
            destinationFlag, request.destination,
            request.replacing ? QString(replaceFlag) : QString(installFlag)};
}

std::optional<AdministratorRequest> parseAdministratorRequest(const QStringList &arguments, QString *problem)
{
    const QLatin1StringView flags[] = {imageFlag, lengthFlag, signatureFlag, identifierFlag, versionFlag, destinationFlag};
    // Six flags with their values make 12 arguments; the mode is the 13th, at index 12. The fixed
    // indexes below rely on this count.
    constexpr qsizetype valued = std::size(flags) * 2;
    if (arguments.size() != valued + 1)
        return refuse(problem, QStringLiteral("expected %1 arguments, got %2").arg(valued + 1).arg(arguments.size()));
    for (qsizetype i = 0; i < qsizetype(std::size(flags)); ++i) {
        // For i = 1, index 2 must hold "--length" and index 3 its value; the message counts from 1
        // and says argument 3.
        if (arguments[2 * i] != flags[i])
            return refuse(problem, QStringLiteral("expected %1 as argument %2").arg(flags[i]).arg(2 * i + 1));
        if (hasControlCharacters(arguments[2 * i + 1]))
            return refuse(problem, QStringLiteral("control characters in the value of %1").arg(flags[i]));
    }
    AdministratorRequest request;
    request.image = arguments[1];
    request.signature = arguments[5];
    request.identifier = arguments[7];
    request.version = arguments[9];
    request.destination = arguments[11];
    // Needs no control character check, as it must equal one of two flags exactly.
    const QString &mode = arguments[12];
    if (mode != replaceFlag && mode != installFlag)
        return refuse(problem, QStringLiteral("expected --replace or --install as the last argument"));
    request.replacing = mode == replaceFlag;

    if (!isCleanAbsolutePath(request.image))
        return refuse(problem, QStringLiteral("the image is not a clean absolute path"));
    const auto length = decimal(arguments[3]);
    if (!length)
        return refuse(problem, QStringLiteral("the length is not a positive decimal number"));
    request.length = *length;
    if (!isSignature(request.signature))
        return refuse(problem, QStringLiteral("the signature is not %1 bytes of base64").arg(FileSignature::signatureSize));
    if (request.identifier.isEmpty() || request.version.isEmpty())
        return refuse(problem, QStringLiteral("the identifier and the version must not be empty"));
    if (!isCleanAbsolutePath(request.destination))
        return refuse(problem, QStringLiteral("the destination is not a clean absolute path"));
    // The path is clean by now, so it has no trailing slash and the last section is the bundle's
    // name.
    const QString name = request.destination.section(QLatin1Char('/'), -1);
    // A bare ".app" has 4 characters and is refused. The leading dot test also keeps out the
    // helper's own staging name.
    if (!name.endsWith(QLatin1String(".app")) || name.size() <= 4 || name.startsWith(QLatin1Char('.')))
        return refuse(problem, QStringLiteral("the destination's name is not an application bundle name"));
    return request;
}
