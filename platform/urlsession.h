#pragma once

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

// An HTTP answer of any status: a response, never an error. Transfers that produce no
// answer throw PlatformError in the URL domain.
struct HttpResponse {
    QByteArray body;
    int statusCode = 0;
    QUrl url; // the address that answered, after redirects
};
