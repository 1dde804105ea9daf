/*
 * Fetches the feed through a URL session, default-constructed when the caller passes none.
 */
#include "kit/feed/fetchappcast.h"

QCoro::Task<HttpResponse> fetchAppcast(QUrl url)
{
    return fetchAppcast(std::move(url), UrlSession());
}

QCoro::Task<HttpResponse> fetchAppcast(QUrl url, UrlSession session)
{
    co_return co_await session.data(std::move(url));
}
