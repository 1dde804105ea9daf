/*
 * Turns a finished network reply into either nothing or one error with a code and a readable
 * reason. transferError() first asks whether the server answered at all, and only then maps the
 * reply's error to a code. Two properties left on the reply beforehand, the time-out and the TLS
 * errors, supply what the network error alone cannot tell.
 */
#include "platform/urlsession.h"

#include "platform/urlreplymarks.h"

#include <QNetworkReply>
#include <QSslError>

namespace {

qint64 certificateErrorCode(const QList<QSslError> &errors)
{
    // The first error in list order that has a code of its own decides, and others are passed
    // over. An untrusted root followed by an expired date therefore reports the unknown root.
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            return UrlErrorCode::serverCertificateHasBadDate;
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToGetIssuerCertificate:
            return UrlErrorCode::serverCertificateHasUnknownRoot;
        case QSslError::SelfSignedCertificate:
        case QSslError::HostNameMismatch:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
        case QSslError::CertificateRevoked:
            return UrlErrorCode::serverCertificateUntrusted;
        default:
            break;
        }
    }
    // Reached with an empty list too, as when the reply carries no recorded TLS errors.
    return UrlErrorCode::secureConnectionFailed;
}

qint64 urlErrorCode(const QNetworkReply &reply)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return UrlErrorCode::cannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return UrlErrorCode::networkConnectionLost;
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return UrlErrorCode::cannotFindHost;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return UrlErrorCode::timedOut;
    // An aborted reply ends with this error whoever aborted it. The mere presence of the time-out
    // property, not its value, tells a time-out from a cancellation.
    case QNetworkReply::OperationCanceledError:
        return reply.property(UrlReplyMarks::timedOut).isValid() ? UrlErrorCode::timedOut
                                                                    : UrlErrorCode::cancelled;
    case QNetworkReply::SslHandshakeFailedError:
        return certificateErrorCode(reply.property(UrlReplyMarks::sslErrors).value<QList<QSslError>>());
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return UrlErrorCode::notConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return UrlErrorCode::httpTooManyRedirects;
    case QNetworkReply::InsecureRedirectError:
        return UrlErrorCode::appTransportSecurityRequiresSecureConnection;
    case QNetworkReply::ProtocolUnknownError:
        return UrlErrorCode::unsupportedURL;
    case QNetworkReply::ProtocolFailure:
        return UrlErrorCode::badServerResponse;
    default:
        return UrlErrorCode::unknown;
    }
}

// An answer came when the server sent a status line, unless the transfer broke afterwards
// (those errors are the transport's, not the status's).
bool carriesHttpAnswer(const QNetworkReply &reply)
{
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    if (httpStatusCode(reply) == 0)
        return false;
    // This value lies below ContentAccessDenied, so the range test that follows would count it as
    // a transport failure.
    if (error == QNetworkReply::ProxyAuthenticationRequiredError)
        return true;
    // Relies on the numeric order of Qt's enum: connection and proxy errors come before
    // ContentAccessDenied, content and server errors after it. A 404 passes, while a connection
    // closed after a 200 status line does not. The two protocol errors lie inside the range and
    // are taken out by name.
    return error >= QNetworkReply::ContentAccessDenied && error != QNetworkReply::ProtocolUnknownError
        && error != QNetworkReply::ProtocolFailure;
}

} // namespace

int httpStatusCode(const QNetworkReply &reply)
{
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::optional<PlatformError> transferError(const QNetworkReply &reply)
{
    if (carriesHttpAnswer(reply))
        return std::nullopt;
    const qint64 code = urlErrorCode(reply);
    const QString address = reply.url().toString();
    QString reason;
    // Both tests are needed: Qt's own TimeoutError gives the same code but does not come from the
    // abort whose milliseconds are read here. 1500 reads as 1.5 seconds.
    if (code == UrlErrorCode::timedOut && reply.error() == QNetworkReply::OperationCanceledError) {
        reason = QStringLiteral("no data arrived for %1 seconds")
                     .arg(reply.property(UrlReplyMarks::timedOut).toLongLong() / 1000.0);
    } else {
        reason = reply.errorString();
        const auto tlsErrors = reply.property(UrlReplyMarks::sslErrors).value<QList<QSslError>>();
        for (const QSslError &tlsError : tlsErrors)
            reason += QLatin1String("; ") + tlsError.errorString();
    }
    // Both values go in with one call, so an escape such as "%2F" in the address is not mistaken
    // for the second placeholder.
    return PlatformError(QString(PlatformError::urlDomain), code,
                         QStringLiteral("Could not load %1: %2.").arg(address, reason));
}
