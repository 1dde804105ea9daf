#pragma once

#include "platform/http/urlsession.h"

#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>

// Fetches the release feed: the body and the HTTP answer.
using FetchAppcast = std::function<QCoro::Task<HttpResponse>(const QUrl &url)>;

// The feed's body and HTTP answer, exactly as the session gives them; a transfer error
// propagates unchanged. Adds no header, time-out or cache rule of its own.
QCoro::Task<HttpResponse> fetchAppcast(QUrl url, UrlSession session);
// The same on the shared session.
QCoro::Task<HttpResponse> fetchAppcast(QUrl url);
