#pragma once

#include "kit/config/installlocationconfig.h"
#include "kit/feed/appcastrelease.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

// Checks a downloaded disk image against its release before anything opens it. First the
// size the feed announces: a file of another size is an incomplete download
// (InstallFailure::downloadFailed). Then the publisher's Ed25519 signature of the whole
// file, read in chunks: a missing, malformed or wrong signature is an InstallerError saying
// the download could not be verified. A file that cannot be read throws PlatformError.
void checkDownloadedRelease(const QString &image, const AppcastRelease &release,
                            const QByteArray &publicKey = InstallLocationConfig::releasePublicKey());

// The same check on a worker of the global thread pool, so the window stays responsive
// while a large image is read.
QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release, QByteArray publicKey);

// The same with the publisher's key. (An overload, not a default argument: GCC 12 destroys a
// coroutine's default argument twice when the call stands in a co_await expression.)
QCoro::Task<> verifyDownloadedRelease(QString image, AppcastRelease release);
