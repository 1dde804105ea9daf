#include "kit/feed/chooserelease.h"

#include "kit/feed/parseappcast.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <variant>

AppcastRelease releaseFromAnswer(const HttpResponse &response, const QUrl &feed, const QString &systemVersion)
{
    // Other 2xx answers are refused too: only a 200 carries the whole document.
    if (response.statusCode != 200)
        throw InstallFailure::downloadFailed();
    // Relative addresses are relative to where the feed was found, after redirects.
    const QUrl &base = response.url.isEmpty() ? feed : response.url;
    // Usually the newest item the system supports has a good address: it is found while the
    // document streams by, without keeping the others.
    NewestSupportedItem newest(systemVersion);
    readAppcast(response.body, [&newest](AppcastItem &&item) { newest.offer(std::move(item)); });
    if (newest.best()) {
        if (std::optional<AppcastRelease> release = newest.best()->release(base))
            return *std::move(release);
    }
    // Otherwise the whole list decides: the next candidates, or the failure.
    const QList<AppcastItem> items = readAppcast(response.body);
    if (std::optional<AppcastRelease> release = newestSupportedRelease(items, systemVersion, base))
        return *std::move(release);
    if (std::optional<QString> lowest = lowestMinimumSystemVersion(items, systemVersion, base))
        throw InstallFailure::unsupportedMacOS(*std::move(lowest));
    throw InstallerError(QStringLiteral("The list of releases at ") + feed.toString()
                         + QStringLiteral(" names no release."));
}

namespace {

// A worker's exception would reach QFuture only as an opaque QUnhandledException, so it
// travels back as a value.
using Outcome = std::variant<AppcastRelease, std::exception_ptr>;

QFuture<Outcome> chooseOnWorker(HttpResponse response, QUrl feed, QString systemVersion)
{
    return QtConcurrent::run(
        [response = std::move(response), feed = std::move(feed), systemVersion = std::move(systemVersion)]() -> Outcome {
            try {
                return releaseFromAnswer(response, feed, systemVersion);
            } catch (...) {
                return std::current_exception();
            }
        });
}

} // namespace

QCoro::Task<AppcastRelease> chooseRelease(const QUrl &feed, FetchAppcast fetch, QString systemVersion)
{
    // Copied before the first suspension: the caller's URL need not outlive the call.
    QUrl feedUrl = feed;
    HttpResponse response = co_await fetch(feedUrl);
    const Outcome outcome = co_await chooseOnWorker(std::move(response), std::move(feedUrl), std::move(systemVersion));
    if (const auto *error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    co_return std::get<AppcastRelease>(outcome);
}
