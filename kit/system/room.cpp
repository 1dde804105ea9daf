/*
 * Compares the bytes a copy needs with the bytes a volume has left, for the staging folder first
 * and then, if needed, for the destination. Only a PlatformError from a lookup is swallowed; any
 * other exception goes to the caller.
 */
#include "kit/system/room.h"

#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

namespace {

void ensureRoomForTree(const QString &tree, const QString &folder, const RoomFacts &facts)
{
    qint64 bytes = 0;
    try {
        // Asked anew for each folder, since the size is that of a copy on that folder's volume.
        bytes = facts.bytesToCopy(tree, folder);
    } catch (const PlatformError &) {
        return;
    }
    ensureRoom(bytes, folder, facts.availableBytes);
}

bool sameVolume(const QString &a, const QString &b, const RoomFacts &facts)
{
    try {
        return facts.volumeRoot(a) == facts.volumeRoot(b);
    } catch (const PlatformError &) {
        // Unknown: the destination is checked too, as if it were elsewhere.
        return false;
    }
}

} // namespace

void ensureRoom(qint64 bytes, const QString &folder, const AvailableBytes &availableBytes)
{
    qint64 available = 0;
    try {
        available = availableBytes(folder);
    } catch (const PlatformError &) {
        return;
    }
    // An exact fit passes: with 100 bytes available, 100 are accepted and 101 throw.
    if (bytes > available)
        throw InstallFailure::noSpace();
}

RoomFacts RoomFacts::real()
{
    return {&Volume::bytesToCopy, &Volume::availableBytes, &Volume::volumeRoot};
}

void ensureRoomForCopy(const QString &tree, const QString &staging, const QString &destination,
                       const RoomFacts &facts)
{
    ensureRoomForTree(tree, staging, facts);
    if (!sameVolume(staging, destination, facts))
        ensureRoomForTree(tree, destination, facts);
}
