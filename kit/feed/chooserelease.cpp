#include "kit/feed/chooserelease.h"

#include "kit/config/installerconfig.h"
#include "kit/feed/feedsignature.h"
#include "kit/feed/parseappcast.h"
#include "kit/failure/installererror.h"
#include "kit/failure/installfailure.h"
#include "kit/worker/onworker.h"

AppcastRelease releaseFromAnswer(const HttpResponse &response, const QUrl &feed, const QString &systemVersion)
{
    return releaseFromAnswer(response, feed, systemVersion,
                             FeedSigning{InstallerConfig::releasePublicKey(), InstallerConfig::feedSignatureRequired()});
}

AppcastRelease releaseFromAnswer(const HttpResponse &response, const QUrl &feed, const QString &systemVersion,
                                 const FeedSigning &signing)
{
    // Other 2xx answers are refused too: only a 200 carries the whole document.
    if (response.statusCode != 200)
        throw InstallFailure::downloadFailed();
    // A changed feed could steer users to an older signed release.
    checkFeedSignature(response.body, signing.publicKey, signing.required);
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

QCoro::Task<AppcastRelease> chooseRelease(QUrl feed, FetchAppcast fetch)
{
    return chooseRelease(std::move(feed), std::move(fetch), systemVersionString());
}

QCoro::Task<AppcastRelease> chooseRelease(QUrl feed, FetchAppcast fetch, QString systemVersion)
{
    HttpResponse response = co_await fetch(feed);
    auto choose = [response = std::move(response), feed = std::move(feed), systemVersion = std::move(systemVersion)] {
        return releaseFromAnswer(response, feed, systemVersion);
    };
    QCoro::Task<AppcastRelease> choosing = onWorker(std::move(choose));
    co_return co_await choosing;
}
