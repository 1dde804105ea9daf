#pragma once

#include <QByteArray>

// A feed may end with the publisher's signature of its first `length` bytes:
//
//   <!-- sparkle-signatures:
//   edSignature: BASE64
//   length: N
//   -->
//
// (only blanks may stand between the signed bytes and the trailer, and after it). When the
// trailer is there it must hold for `publicKey`; when it is not, the feed passes unless
// `required`. Throws InstallerError, "The list of releases could not be read: " and the
// reason, otherwise.
void checkFeedSignature(const QByteArray &feed, const QByteArray &publicKey, bool required);
