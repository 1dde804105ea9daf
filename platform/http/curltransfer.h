#pragma once

#include "platform/platformerror.h"
#include "platform/http/proxyaddress.h"

#include <QByteArray>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class PartialFile;

// One GET on libcurl, one answer: a redirect is not followed here but handed back (see
// `redirected`), so that each address is asked for its own way out. Run by the network
// module (HttpBackend::perform); shared between the thread that runs it and the thread that
// waits for it. The settings are fixed before it starts; the results are read once it has
// returned. Only the atomics are touched by both sides meanwhile.
struct CurlTransfer {
    // Why the transfer was ended by us rather than by libcurl.
    enum class Stop {
        none,
        abandoned,     // the waiting side went away
        silent,        // nothing arrived for the inactivity time-out
        slow,          // less than the minimum speed over the inactivity time-out
        refused,       // a download answered with another status than 200 (or a fitting 206)
        tooLong,       // more than maximumLength announced or arrived
        encoded,       // a download answered with a content encoding
        writeFailed,   // the file could not be written
    };

    // Settings.
    QByteArray url;
    std::chrono::milliseconds inactivityTimeout{0};
    qint64 minimumSpeed = 0;
    QByteArray extraCaCertificates; // PEM
    ProxyAddress proxy; // when direct, libcurl reads the environment's settings
    std::optional<qint64> maximumLength;
    // Downloads write here; without a file the body is kept in `body`, and compressed
    // answers are asked for and decoded.
    std::shared_ptr<PartialFile> file;
    // When above 0, the file holds this many bytes of the content `ifRange` names, and only
    // the rest is asked for: a 206 that continues them has the file continued (its bytes
    // handed to the file's observer first), a 200 has it start over, anything else leaves
    // it as it is (refused).
    qint64 resumeFrom = 0;
    QByteArray ifRange;
    // Called on the transfer's thread after body bytes arrived (`received` holds the count),
    // and once more with `last` set when the transfer has ended.
    std::function<void(bool last)> onProgress;

    // Shared while running.
    std::atomic<bool> abandoned{false};
    std::atomic<qint64> received{0};
    std::atomic<qint64> total{0}; // the announced length, 0 when none

    // Results.
    Stop stop = Stop::none;
    // How libcurl ended it as a URL error code (UrlErrorCode), 0 when with an HTTP answer.
    qint64 failure = 0;
    // It failed before it reached the proxy it was to go through.
    bool proxyFailed = false;
    long statusCode = 0;
    bool continued = false; // the file was continued by a fitting 206
    bool redirected = false; // the answer was a redirect to `location`; its body was dropped
    QByteArray effectiveUrl;
    QByteArray body;
    QByteArray location; // of the last redirect answer seen
    QByteArray errorText;
    std::exception_ptr writeError;

    // The URL-domain error of a finished transfer, or nothing when it ended with an HTTP
    // answer (of any status).
    std::optional<PlatformError> error() const;

    // The transfer failed before it reached the proxy it was to go through, so another way
    // out may still work.
    bool proxyUnreachable() const;
};
