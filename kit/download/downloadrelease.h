#pragma once

#include "platform/partialfile.h"
#include "platform/http/urlsession.h"

#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Receives the transfer's fraction, 0.0 to 1.0, on the main thread.
using DownloadProgress = std::function<void(double fraction)>;

// Downloads `url` into `folder` under the URL's last path component and returns that file's
// path. A component too long for a file name (over 255 bytes) is shortened, keeping its
// extension. The body streams to a hidden file in `folder` as it arrives; only a complete answer
// with status 200 is moved to the final name, never over an existing item, so a failed,
// refused or interrupted transfer leaves nothing behind. `length` is the size the feed
// announced: an answer that announces or sends more fails with
// InstallFailure::downloadFailed at once (there is no bound when the feed gave none).
//
// Fails with InstallFailure::downloadFailed for any other status or a content encoding, with the transfer's
// URL-domain PlatformError when no complete answer arrived, with the file system's
// PlatformError when the file cannot be written or moved (a full disk is POSIX ENOSPC
// underneath), and with InstallerError before anything is fetched when the URL names no file
// that could stay inside `folder` (an empty, "." or ".." last component).
//
// `progress` is called on the main thread, in order, each time the fraction changes (not
// before the first change, and never after this operation has returned). Runs on the main
// thread.
QCoro::Task<QString> downloadRelease(QUrl url, QString folder, std::optional<qint64> length, DownloadProgress progress,
                                     UrlSession session);

// Gets each piece of the body on the transfer's thread, in order, as soon as it is written.
using WrittenBytes = std::function<void(QByteArrayView data)>;

// The same, handing every piece written to `written` (a hash that rides along, say).
QCoro::Task<QString> downloadRelease(QUrl url, QString folder, std::optional<qint64> length, DownloadProgress progress,
                                     UrlSession session, WrittenBytes written);

// The same into `file`, a file in `folder` that may hold the start of the body from an
// earlier, broken transfer (see UrlSession::download): only the rest is then asked for, and
// progress starts from the bytes there. A file's observer sees every byte of the result. An
// answer refused as not the file (a part that does not continue the file, more bytes than
// announced, an encoding) leaves the file empty.
QCoro::Task<QString> downloadRelease(QUrl url, QString folder, std::shared_ptr<PartialFile> file,
                                     std::optional<qint64> length, DownloadProgress progress, UrlSession session);

// The same on the shared session.
QCoro::Task<QString> downloadRelease(QUrl url, QString folder, std::optional<qint64> length, DownloadProgress progress);
