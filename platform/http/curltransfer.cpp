#include "platform/http/curltransfer.h"

std::optional<PlatformError> CurlTransfer::error() const
{
    qint64 code = 0;
    QString reason;
    const double window = double(inactivityTimeout.count()) / 1000.0;
    switch (stop) {
    case Stop::refused:
        return std::nullopt;
    case Stop::abandoned:
        code = UrlErrorCode::cancelled;
        reason = QStringLiteral("cancelled");
        break;
    case Stop::silent:
        code = UrlErrorCode::timedOut;
        reason = QStringLiteral("no data arrived for %1 seconds").arg(window);
        break;
    case Stop::slow:
        code = UrlErrorCode::timedOut;
        reason = QStringLiteral("less than %1 bytes a second arrived for %2 seconds").arg(minimumSpeed).arg(window);
        break;
    case Stop::tooLong:
        code = UrlErrorCode::dataLengthExceedsMaximum;
        reason = QStringLiteral("the answer is longer than %1 bytes").arg(maximumLength.value_or(0));
        break;
    case Stop::encoded:
        code = UrlErrorCode::cannotDecodeContentData;
        reason = QStringLiteral("the file came with a content encoding");
        break;
    case Stop::writeFailed:
        code = UrlErrorCode::cannotWriteToFile;
        reason = QStringLiteral("the file could not be written");
        break;
    case Stop::none:
        if (failure == 0)
            return std::nullopt;
        code = failure;
        reason = QString::fromUtf8(errorText);
        break;
    }
    // The proxy by its host and port alone: its credentials stay with the transfer.
    const QString target = proxy.isDirect()
        ? QString::fromUtf8(url)
        : QStringLiteral("%1 via proxy %2").arg(QString::fromUtf8(url), proxy.shown());
    return PlatformError(QString(PlatformError::urlDomain), code,
                         QStringLiteral("Could not load %1: %2.").arg(target, reason));
}

bool CurlTransfer::proxyUnreachable() const
{
    return !proxy.isDirect() && stop == Stop::none && proxyFailed;
}
