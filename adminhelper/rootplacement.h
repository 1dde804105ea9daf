#pragma once

#include "platform/administratorrequest.h"

#include <QByteArray>
#include <QString>

#include <chrono>

#include <sys/types.h>

// Where the checks of the administrator helper keep their copy of the image: a new folder
// only root may enter is made in it for each request.
inline constexpr char privateFolderParent[] = "/var/tmp";

// What the helper may do, and for whom.
struct RootPolicy {
    // A fresh install goes to this folder's Corvane.app and nowhere else; a replacement goes
    // there, or to an installed copy in folders only root may change.
    QString applicationFolder;
    // The user the request is made for: the image must be theirs, and what the helper parses
    // of an installed copy is parsed with their rights (nobody's when that is root).
    uid_t caller = 0;
    gid_t callerGroup = 0;
    // The work stops, cleaned up, once this has passed.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // How long the parse of an installed copy's information may take.
    std::chrono::milliseconds parseTimeLimit{5000};
};

// Carries out `request` with the rights of the running process (root, when pkexec started
// the helper), trusting nothing a user may change. The destination must be one `policy`
// allows; a copy replaced must be Corvane and older than the release, as its information,
// read through handles, says, and must still be the copy checked when it is swapped out
// (else it is swapped back). The image must be the caller's own regular file, not a link,
// and fit the room users have in the private folder's parent; it is copied into a new
// folder only root can reach; length and signature (by `publicKey`) are checked on that
// copy; the copy is mounted read-only, nosuid, nodev and its bundle must carry `identifier` and the request's version; the bundle is copied, owned
// by root, with set-id bits, group/other write and rights attributes dropped, into a
// root-only staging folder beside the destination, and then swapped in (or put where
// nothing is) through handles of the destination's folder, which is reached without
// following any link. A stale "Corvane (previous).app" there, empty or a Corvane copy, goes
// before a replacement. The old copy is deleted, and everything made is removed on every
// path; what a killed helper left (its staging folder, its private folder and mount) is
// removed first.
//
// Throws InstallerError when the request does not hold up (nothing is changed then), and
// PlatformError when the system fails.
void placeAsRoot(const AdministratorRequest &request, const QString &identifier, const QByteArray &publicKey,
                 const RootPolicy &policy);
