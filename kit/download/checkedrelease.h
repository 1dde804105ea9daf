#pragma once

#include "kit/config/installerconfig.h"
#include "kit/download/filedownload.h"
#include "kit/download/keptdownload.h"
#include "kit/feed/appcastrelease.h"
#include "kit/system/room.h"
#include "platform/http/urlsession.h"
#include "platform/volume.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// What the checked download asks of the system; the real services by default.
struct DownloadTools {
    UrlSession session;
    QByteArray publicKey = InstallerConfig::releasePublicKey();
    AvailableBytes availableBytes = &Volume::availableBytes;
};

// Downloads the release's file (its disk image, or a delta) into `workDirectory`, then checks
// its size and the publisher's signature (verifyDownloadedRelease) before anything opens it.
// Returns the file's path. Before the first byte is fetched it refuses a release without a
// well-formed signature (InstallerError), and one that announces more bytes, less those
// already kept, than the work directory's volume has free (InstallFailure::noSpace; a release
// without a length, or a volume that cannot be examined, passes). Throws what those steps
// throw.
//
// With `kept`, a download of the same release that broke in an earlier run is continued
// rather than started over, the signature's hash taking the kept bytes first; kept bytes that
// cannot be used give way to one whole download in the same run, whose outcome alone counts.
// One that breaks now (downloadFailed, or a URL-domain error) after bytes arrived is kept for
// the next run.
QCoro::Task<QString> downloadCheckedRelease(AppcastRelease release, QString workDirectory, DownloadProgress progress,
                                            std::shared_ptr<KeptDownload> kept, DownloadTools tools = {});
