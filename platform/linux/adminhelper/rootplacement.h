#pragma once

#include "platform/administratorrequest.h"

#include <QByteArray>
#include <QString>

// Where the checks of the administrator helper keep their copy of the image: a new folder
// only root may enter is made in it for each request.
inline constexpr char privateFolderParent[] = "/var/tmp";

// Carries out `request` with the rights of the running process (root, when pkexec started
// the helper), trusting nothing a user may change: the image is opened without following a
// link and copied into a new folder only root can reach; length and signature (by
// `publicKey`) are checked on that copy; the copy is mounted read-only, nosuid, nodev and
// its bundle must carry `identifier` and the request's version; the bundle is copied, owned
// by root, with set-id bits, group/other write and rights attributes dropped, into a
// root-only staging folder beside the destination, and then swapped in (or put where
// nothing is) through handles of the destination's folder, which is reached without
// following any link. The old copy is deleted, and everything made is removed on every path;
// what a killed helper left (its staging folder, its private folder and mount) is removed
// first.
//
// Throws InstallerError when the request does not hold up (nothing is changed then), and
// PlatformError when the system fails.
void placeAsRoot(const AdministratorRequest &request, const QString &identifier, const QByteArray &publicKey);
