#include "platform/http/backend/networkmodule.h"
#include "platform/http/curltransfer.h"

#include <QUrl>

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

namespace {

qint64 certificateErrorCode(long verifyResult)
{
    switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return UrlErrorCode::serverCertificateHasBadDate;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        return UrlErrorCode::serverCertificateHasUnknownRoot;
    default:
        // Also a certificate that verified but names another host (libcurl's own check).
        return UrlErrorCode::serverCertificateUntrusted;
    }
}

} // namespace

qint64 urlErrorCode(const CurlTransfer &transfer, int curlCode, long verifyResult)
{
    switch (CURLcode(curlCode)) {
    case CURLE_COULDNT_CONNECT:
        return UrlErrorCode::cannotConnectToHost;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return UrlErrorCode::cannotFindHost;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2_STREAM:
        return UrlErrorCode::networkConnectionLost;
    case CURLE_OPERATION_TIMEDOUT:
        return UrlErrorCode::timedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return UrlErrorCode::httpTooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL: {
        // Only a redirect can reach here: the address asked for was checked before.
        const QUrl target = QUrl::fromEncoded(transfer.effectiveUrl).resolved(QUrl::fromEncoded(transfer.location));
        return target.scheme().toLower() == QLatin1String("http")
            ? UrlErrorCode::appTransportSecurityRequiresSecureConnection
            : UrlErrorCode::unsupportedURL;
    }
    case CURLE_URL_MALFORMAT:
        return UrlErrorCode::badURL;
    case CURLE_PEER_FAILED_VERIFICATION:
        return certificateErrorCode(verifyResult);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return UrlErrorCode::secureConnectionFailed;
    case CURLE_BAD_CONTENT_ENCODING:
        return UrlErrorCode::cannotDecodeContentData;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP3:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        return UrlErrorCode::badServerResponse;
    case CURLE_ABORTED_BY_CALLBACK:
        return UrlErrorCode::cancelled;
    default:
        return UrlErrorCode::unknown;
    }
}

bool isProxyUnreachable(int curlCode)
{
    return curlCode == CURLE_COULDNT_CONNECT || curlCode == CURLE_COULDNT_RESOLVE_PROXY;
}
