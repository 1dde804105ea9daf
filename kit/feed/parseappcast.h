#pragma once

#include "kit/feed/appcastitem.h"
#include "kit/feed/appcastreader.h"
#include "kit/feed/appcastrelease.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// Hands `sink` the items of an appcast document that are meant for this installer, in
// document order (see AppcastReader). A document that is not well-formed XML throws
// InstallerError "The list of releases could not be read: ..." (after some items may have
// been handed over); nothing outside the document is ever read, no DTD is loaded, and entity
// expansion, nesting depth and text size are bounded.
void readAppcast(const QByteArray &document, const AppcastReader::ItemSink &sink);

// The same items in a list.
QList<AppcastItem> readAppcast(const QByteArray &document);

// The releases of those items whose enclosure address is usable, resolved against `feed`
// (relative addresses are unusable without it).
QList<AppcastRelease> parseAppcast(const QByteArray &document, const QUrl &feed = {});

// "The list of releases could not be read: " with the parser's error written as an
// optional value: Optional(<description>), or nil when there is none.
QString appcastReadFailureDescription(const std::optional<QString> &parserError);
