#pragma once

#include "kit/feed/appcastrelease.h"
#include "kit/feed/releaseselection.h"
#include "kit/feed/fetchappcast.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// The release to install from the feed at `feed`: fetched with `fetch`, accepted only with
// HTTP status 200 (else InstallFailure::downloadFailed), parsed, and the newest release that
// `systemVersion` supports chosen, its address resolved against the address that answered.
// When every release needs a newer system it fails with InstallFailure::unsupportedMacOS
// naming the lowest minimum; when the feed names no release at all, with InstallerError. The
// fetch's own errors pass through unchanged.
//
// The fetch is awaited here; the status check, the parse and the choice run on a worker
// of the global thread pool.
QCoro::Task<AppcastRelease> chooseRelease(QUrl feed, FetchAppcast fetch, QString systemVersion);
// The same for the running system.
QCoro::Task<AppcastRelease> chooseRelease(QUrl feed, FetchAppcast fetch);

// The same choice, synchronously on the calling thread, from an answer already fetched. A
// signature the feed carries must be the publisher's (see checkFeedSignature); with the
// configured key and setting unless `signing` says otherwise.
struct FeedSigning {
    QByteArray publicKey;
    bool required = false;
};
AppcastRelease releaseFromAnswer(const HttpResponse &response, const QUrl &feed, const QString &systemVersion);
AppcastRelease releaseFromAnswer(const HttpResponse &response, const QUrl &feed, const QString &systemVersion,
                                 const FeedSigning &signing);
