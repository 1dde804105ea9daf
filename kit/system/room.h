#pragma once

#include <QString>

#include <functional>

// The bytes that may still be written on the volume holding a folder.
using AvailableBytes = std::function<qint64(const QString &folder)>;

// Throws InstallFailure::noSpace when `bytes` more do not fit on the volume holding `folder`.
// A volume that cannot be examined passes: the write itself still reports a full disk.
void ensureRoom(qint64 bytes, const QString &folder, const AvailableBytes &availableBytes);

// What the room check asks of the volumes; the real ones by default.
struct RoomFacts {
    // The bytes a copy of a tree takes on the volume holding a folder.
    std::function<qint64(const QString &tree, const QString &folder)> bytesToCopy;
    AvailableBytes availableBytes;
    // The root of the volume holding a folder.
    std::function<QString(const QString &folder)> volumeRoot;

    static RoomFacts real();
};

// Throws InstallFailure::noSpace when a copy of `tree` does not fit in `staging`, or, when
// the destination folder lies on another volume (placement then copies it again), does not
// fit there. A fact that cannot be learnt passes: the copy itself still reports a full disk.
void ensureRoomForCopy(const QString &tree, const QString &staging, const QString &destination,
                       const RoomFacts &facts);
