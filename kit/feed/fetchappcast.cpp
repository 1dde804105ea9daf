#include "kit/feed/fetchappcast.h"

QCoro::Task<HttpResponse> fetchAppcast(const QUrl &url, UrlSession session)
{
    co_return co_await session.data(url);
}
