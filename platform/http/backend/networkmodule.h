#pragma once

#include <QStringList>
#include <QUrl>

struct CurlTransfer;

// What the network module does, on the libraries the program itself does not link.

// Runs the transfer to its end on the calling thread (libcurl, OpenSSL).
void performTransfer(CurlTransfer &transfer);

// The URL error code for how libcurl ended a transfer with `curlCode` (not CURLE_OK), given
// OpenSSL's verdict on the peer's certificate.
qint64 urlErrorCode(const CurlTransfer &transfer, int curlCode, long verifyResult);

// Whether `curlCode` says the proxy could not be reached.
bool isProxyUnreachable(int curlCode);

// The desktop's proxy settings for `url` through libproxy, and the loading of its modules.
QStringList lookUpProxies(const QUrl &url);
void prepareProxyLookup();
