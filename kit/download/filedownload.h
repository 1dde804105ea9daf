#pragma once

#include "platform/partialfile.h"
#include "platform/http/urlsession.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// Receives the transfer's fraction, 0.0 to 1.0, on the main thread.
using DownloadProgress = std::function<void(double fraction)>;

// Downloads `url` into `file` and gives it, in the file's folder, the URL's last path
// component as its name; returns that path. A component too long for a file name (over 255
// bytes) is shortened, keeping its extension. Only a complete answer with status 200 (or a
// 206 that continued what `file` held) is moved to the final name, never over an existing
// item; `file` removes itself otherwise when its last owner lets go, so a failed, refused or
// interrupted transfer leaves nothing behind.
//
// `file` may hold the start of the body from an earlier, broken transfer (see
// UrlSession::download): only the rest is then asked for, and progress starts from the bytes
// there. Its observer sees every byte of the result (a hash that rides along, say).
//
// `length` is the size the feed announced: an answer that announces or sends more fails with
// InstallFailure::downloadFailed at once (there is no bound when the feed gave none), and
// leaves `file` empty, as does a content encoding or a part that does not continue the file.
// Fails with InstallFailure::downloadFailed for any other status, with the transfer's
// URL-domain PlatformError when no complete answer arrived, with the file system's
// PlatformError when the file cannot be written or moved (a full disk is POSIX ENOSPC
// underneath), and with InstallerError before anything is fetched when the URL names no file
// that could stay inside the folder (an empty, "." or ".." last component).
//
// `progress` is called on the main thread, in order, each time the fraction changes (not
// before the first change, and never after this operation has returned). Runs on the main
// thread.
QCoro::Task<QString> downloadFile(QUrl url, std::shared_ptr<PartialFile> file, std::optional<qint64> length,
                                  DownloadProgress progress, UrlSession session);
