#pragma once

#include "kit/feed/appcastrelease.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The releases of an appcast document, in document order. A document that is not
// well-formed XML throws InstallerError "The list of releases could not be read: ..."; no
// external entity is ever fetched, and entity expansion is bounded.
QList<AppcastRelease> parseAppcast(const QByteArray &document);

// "The list of releases could not be read: " with the parser's error written as an
// optional value: Optional(<description>), or nil when there is none.
QString appcastReadFailureDescription(const std::optional<QString> &parserError);
