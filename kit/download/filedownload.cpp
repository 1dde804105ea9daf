#include "kit/download/filedownload.h"

#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "platform/partialfile.h"
#include "platform/platformerror.h"

#include <QFileInfo>

#include <memory>
#include <optional>

namespace {

// The longest file name, in bytes, that the usual file systems take.
constexpr qsizetype maximumFileNameBytes = 255;
// Longer "extensions" are just part of a long name.
constexpr qsizetype maximumExtensionBytes = 32;

// The first `room` bytes of `utf8`, cut back to a character boundary.
QByteArray cutToCharacter(const QByteArray &utf8, qsizetype room)
{
    qsizetype end = qMin(room, utf8.size());
    while (end > 0 && end < utf8.size() && (uchar(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.left(end);
}

// `name` shortened to a length the file system takes, keeping its extension, so an address
// with a very long last component still gets its file.
QString fittingFileName(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    if (utf8.size() <= maximumFileNameBytes)
        return name;
    const qsizetype dot = utf8.lastIndexOf('.');
    const QByteArray extension = dot > 0 && utf8.size() - dot <= maximumExtensionBytes ? utf8.mid(dot) : QByteArray();
    const QByteArray stem = utf8.left(utf8.size() - extension.size());
    return QString::fromUtf8(cutToCharacter(stem, maximumFileNameBytes - extension.size()) + extension);
}

// The URL's last path component, percent-decoded, when it can only name a file in a folder.
std::optional<QString> fileNameOf(const QUrl &url)
{
    const QString encodedPath = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(encodedPath.section(QLatin1Char('/'), -1).toUtf8());
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return std::nullopt;
    return fittingFileName(name);
}

// An answer that is not the announced file byte for byte: longer than announced, or encoded.
bool isNotTheFile(const PlatformError &error)
{
    return error.domain() == PlatformError::urlDomain
        && (error.code() == UrlErrorCode::dataLengthExceedsMaximum
            || error.code() == UrlErrorCode::cannotDecodeContentData);
}

} // namespace

QCoro::Task<QString> downloadFile(QUrl url, std::shared_ptr<PartialFile> file, std::optional<qint64> length,
                                  DownloadProgress progress, UrlSession session)
{
    const std::optional<QString> name = fileNameOf(url);
    if (!name) {
        throw InstallerError(QStringLiteral("The download address %1 does not name a file.")
                                 .arg(url.toDisplayString()));
    }
    const QString destination = QFileInfo(file->path()).path() + QLatin1Char('/') + *name;

    double lastFraction = 0;
    const auto report = [&lastFraction, &progress](qint64 received, qint64 total) {
        if (total <= 0)
            return;
        const double fraction = qBound(0.0, double(received) / double(total), 1.0);
        if (fraction == lastFraction)
            return;
        lastFraction = fraction;
        if (progress)
            progress(fraction);
    };
    HttpResponse response;
    bool refused = false;
    try {
        response = co_await session.download(url, file, length, report);
    } catch (const PlatformError &error) {
        if (!isNotTheFile(error))
            throw;
        refused = true;
    }
    // What such an answer wrote is no part of the image: a later transfer must not continue it.
    if (refused) {
        try {
            file->restart();
        } catch (const PlatformError &) {
            // The refusal is what counts; the file goes unless it is kept.
        }
    }
    // A 206 is the file's rest only when the session continued the file with it.
    if (refused || (response.statusCode != 200 && !(response.statusCode == 206 && response.continued)))
        throw InstallFailure::downloadFailed();
    file->commit(destination);
    co_return destination;
}
