#pragma once

// What the session leaves on a reply for transferError(): the inactivity time-out that
// aborted it (milliseconds), and the certificate errors of its failed TLS handshake.
namespace UrlReplyMarks {
inline constexpr char timedOut[] = "urlSessionTimedOut";
inline constexpr char sslErrors[] = "urlSessionSslErrors";
}
