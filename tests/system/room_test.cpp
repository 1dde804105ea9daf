/*
 * Runs ensureRoomForCopy against a table of made-up volumes and checks whether it throws the
 * no-space failure. Each row's Volumes becomes a RoomFacts whose three callbacks answer from the
 * row's figures or throw a platform error, so no real disk is measured. The rows put the limit at
 * exactly the bundle's 100 bytes, and show that a figure that cannot be had does not by itself
 * refuse the copy.
 */
#include "kit/failure/installfailure.h"
#include "kit/system/room.h"
#include "platform/platformerror.h"

#include "tests/support/matchers.h"

#include <QMap>

#include <gtest/gtest.h>

#include <optional>

namespace {

using ::testing::Throws;

// Two volumes, /stage and /dest; the bundle takes 100 bytes on either. A missing figure is
// a volume that cannot be examined.
struct Volumes {
    std::optional<qint64> stageFree;
    std::optional<qint64> destFree;
    bool oneVolume = false;
    bool rootsUnknown = false;
    bool sizeUnknown = false;

    // The callbacks capture `this`, so the Volumes must outlive the returned facts.
    RoomFacts facts() const
    {
        const auto unknown = [] { return PlatformError::fromErrno(5, QStringLiteral("Could not examine")); };
        RoomFacts facts;
        facts.bytesToCopy = [this, unknown](const QString &, const QString &) -> qint64 {
            if (sizeUnknown)
                throw unknown();
            return 100;
        };
        facts.availableBytes = [this, unknown](const QString &folder) {
            const std::optional<qint64> free = folder == QLatin1String("/stage") ? stageFree : destFree;
            if (!free)
                throw unknown();
            return *free;
        };
        facts.volumeRoot = [this, unknown](const QString &folder) {
            if (rootsUnknown)
                throw unknown();
            // Returning the folder itself gives "/stage" and "/dest" different roots, which makes
            // them two volumes.
            return oneVolume ? QStringLiteral("/") : folder;
        };
        return facts;
    }
};

TEST(CopyRoom, RefusesWhereEitherVolumeIsShortAndPassesWhatIsUnknown)
{
    struct Row {
        const char *name;
        Volumes volumes;
        bool refused;
    };
    // The braces fill Volumes in field order: {1000, 99, false, true} has 99 bytes at the
    // destination and unknown roots. With one volume, 100 free bytes are enough; counting the
    // bundle twice would ask for 200.
    const Row rows[] = {
        {"room on both", {100, 100}, false},
        {"staging short by a byte", {99, 1000}, true},
        {"destination short by a byte", {1000, 99}, true},
        // Placement on the same volume is a rename: the staged copy is all it takes.
        {"one volume, counted once", {100, 100, true}, false},
        {"one volume, short", {99, 99, true}, true},
        {"staging volume unknown", {std::nullopt, 1000}, false},
        {"destination volume unknown", {1000, std::nullopt}, false},
        {"volume roots unknown: both checked", {1000, 99, false, true}, true},
        {"tree unreadable", {0, 0, false, false, true}, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const RoomFacts facts = row.volumes.facts();
        const Work checking = [&] {
            ensureRoomForCopy(QStringLiteral("/mount/Corvane.app"), QStringLiteral("/stage"), QStringLiteral("/dest"),
                              facts);
        };
        if (row.refused) {
            EXPECT_THAT(checking, Throws<InstallFailure>(InstallFailure::noSpace()));
        } else {
            EXPECT_NO_THROW(checking());
        }
    }
}

} // namespace
