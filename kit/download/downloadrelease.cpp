#include "kit/download/downloadrelease.h"

#include "kit/run/installererror.h"
#include "kit/run/installfailure.h"
#include "platform/partialfile.h"

#include <QDir>
#include <QNetworkReply>

#include <qcoro/qcoronetworkreply.h>

#include <memory>
#include <optional>

namespace {

// How much of the body may wait in memory for the disk, so memory stays flat whatever the
// image's size. Measured on loopback: 64 KiB hands over the fewest, cheapest pieces between
// the network thread and this one (both smaller and larger buffers cost more CPU).
constexpr qint64 readBufferSize = 64 * 1024;

struct LaterDeleter {
    void operator()(QObject *object) const { object->deleteLater(); }
};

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

// What the transfer's signal handlers found while the operation waited.
struct TransferState {
    bool refused = false;           // an answer other than 200 began to arrive
    std::exception_ptr writeError;  // the body could not be stored
    double lastFraction = 0;
};

} // namespace

QCoro::Task<QString> downloadRelease(QUrl url, QString folder, DownloadProgress progress)
{
    return downloadRelease(std::move(url), std::move(folder), std::move(progress), UrlSession());
}

QCoro::Task<QString> downloadRelease(QUrl url, QString folder, DownloadProgress progress, UrlSession session)
{
    const std::optional<QString> name = fileNameOf(url);
    if (!name) {
        throw InstallerError(QStringLiteral("The download address %1 does not name a file.")
                                 .arg(url.toDisplayString()));
    }
    const QString destination = QDir::cleanPath(folder) + QLatin1Char('/') + *name;

    PartialFile file(folder);
    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(session.get(url));
    reply->setReadBufferSize(readBufferSize);

    TransferState state;
    QNetworkReply *const r = reply.get();
    {
        // Handlers live as long as this scope: nothing reaches `progress` once the transfer
        // has ended.
        QObject handlers;
        QObject::connect(r, &QNetworkReply::readyRead, &handlers, [r, &file, &state] {
            if (state.refused || state.writeError)
                return;
            if (httpStatusCode(*r) != 200) {
                // The body of any other answer is never written.
                state.refused = true;
            } else {
                try {
                    file.write(r->readAll());
                    return;
                } catch (...) {
                    state.writeError = std::current_exception();
                }
            }
            // Queued: an abort finishes the reply at once, which would resume the waiting
            // operation inside this handler.
            QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
        });
        QObject::connect(r, &QNetworkReply::downloadProgress, &handlers,
                         [&state, &progress](qint64 received, qint64 total) {
                             if (state.refused || total <= 0)
                                 return;
                             const double fraction = qBound(0.0, double(received) / double(total), 1.0);
                             if (fraction == state.lastFraction)
                                 return;
                             state.lastFraction = fraction;
                             if (progress)
                                 progress(fraction);
                         });
        co_await r;
    }

    if (state.writeError)
        std::rethrow_exception(state.writeError);
    if (state.refused)
        throw InstallFailure::downloadFailed();
    if (std::optional<PlatformError> error = transferError(*r))
        throw *std::move(error);
    if (httpStatusCode(*r) != 200)
        throw InstallFailure::downloadFailed();
    file.write(r->readAll());
    file.commit(destination);
    co_return destination;
}
