#include "kit/system/copyroom.h"

#include "kit/failure/installfailure.h"
#include "platform/platformerror.h"
#include "platform/volume.h"

namespace {

// Whether a copy of `tree` fits on the volume holding `folder`; true when that is unknown.
bool fits(const QString &tree, const QString &folder, const RoomFacts &facts)
{
    try {
        return facts.bytesToCopy(tree, folder) <= facts.availableBytes(folder);
    } catch (const PlatformError &) {
        return true;
    }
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

RoomFacts RoomFacts::real()
{
    return {&Volume::bytesToCopy, &Volume::availableBytes, &Volume::volumeRoot};
}

void ensureRoomForCopy(const QString &tree, const QString &staging, const QString &destination,
                       const RoomFacts &facts)
{
    if (!fits(tree, staging, facts))
        throw InstallFailure::noSpace();
    if (!sameVolume(staging, destination, facts) && !fits(tree, destination, facts))
        throw InstallFailure::noSpace();
}
