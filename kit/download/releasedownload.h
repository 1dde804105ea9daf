#pragma once

#include "kit/download/downloadrelease.h"
#include "kit/download/keptdownload.h"
#include "kit/feed/appcastrelease.h"
#include "platform/http/urlsession.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

// The bytes that may still be written on the volume holding a folder.
using AvailableBytes = std::function<qint64(const QString &folder)>;

// Throws InstallFailure::noSpace when the release announces more bytes, less the `held` ones
// already there, than the volume holding `folder` has free, so an image that cannot fit fails before its first byte is
// fetched. A release without a length, or a volume that cannot be examined, passes: the
// size check after the download, or the write itself, refuses those.
void ensureRoomForRelease(const AppcastRelease &release, const QString &folder, const AvailableBytes &availableBytes,
                          qint64 held = 0);

// Downloads the release's disk image into `workDirectory` once it is known to fit, then
// checks its size and the publisher's signature (verifyDownloadedRelease) before anything
// opens it. Returns the image's path. Throws what those steps throw.
//
// With `kept`, a download of the same release that broke in an earlier run is continued
// rather than started over, the signature's hash taking the kept bytes first; and one that
// breaks now (downloadFailed, or a URL-domain error) after bytes arrived is kept for the
// next run.
QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            UrlSession session, QByteArray publicKey, AvailableBytes availableBytes);
QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            UrlSession session, QByteArray publicKey, AvailableBytes availableBytes,
                                            std::shared_ptr<KeptDownload> kept);

// The same on the shared session, with the publisher's key and the volume's real free
// space.
QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            std::shared_ptr<KeptDownload> kept);
