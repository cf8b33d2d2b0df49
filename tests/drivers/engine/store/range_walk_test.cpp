// Range walks and the busy flag they hold.
#include "engine_fixture.h"
#include "store/store_internal.h"

namespace {

class RangeWalkTest : public EngineTest {};

// What the callback saw. The statuses start as success, so the busy checks fail if the callback
// never runs. Each piece overwrites them, so those of the last piece are the ones checked.
struct Probe {
    TvBackend *backend;
    ULONG pieces = 0;
    ULONGLONG bytes = 0;
    NTSTATUS readDuringWalk = STATUS_SUCCESS;
    NTSTATUS writeDuringWalk = STATUS_SUCCESS;
    NTSTATUS walkDuringWalk = STATUS_SUCCESS;
};

// A valid callback for walks that are expected to be refused before it matters.
NTSTATUS Nothing(PVOID, TvStore *, ULONG *, PVOID, ULONG) {
    return STATUS_SUCCESS;
}

// Makes its requests from inside the walk, on a store that is already busy. They have to come back
// with an error at once: a request that waited for the walk to end would wait for its own caller.
NTSTATUS ProbeCallback(PVOID context, TvStore *store, ULONG *flags, PVOID buffer, ULONG length) {
    auto *probe = static_cast<Probe *>(context);
    probe->pieces++;
    probe->bytes += length;
    UCHAR byte = 1;
    StoreStatusBlock block = {};
    // The read's result is taken from the status block, the write's from its return value.
    StoreRead(store, &byte, 0, 1, &block, StoreCopyPlain);
    probe->readDuringWalk = block.Status;
    probe->writeDuringWalk = StoreWrite(store, 0, &byte, 0, 1, &block, StoreCopyPlain);
    probe->walkDuringWalk = StoreForEachRange(store, 0, 0, 512, Nothing, nullptr);
    return STATUS_SUCCESS;
}

TEST_F(RangeWalkTest, RequestsDuringAWalkAreBusy) {
    TvBackend *b = Make(kDynamic, 64 * kMiB);
    Probe probe{b};
    // A length of 0 means up to the end of the volume, as the 64 MiB counted below show.
    ASSERT_EQ(StoreForEachRange(b->store, 0x4, 0, 0, ProbeCallback, &probe), STATUS_SUCCESS);
    EXPECT_EQ(probe.pieces, 33u) << "2 MiB pieces less the header block: 64 MiB in 33";
    EXPECT_EQ(probe.bytes, 64 * kMiB);
    EXPECT_EQ(probe.readDuringWalk, STATUS_DEVICE_BUSY);
    EXPECT_EQ(probe.writeDuringWalk, STATUS_DEVICE_BUSY);
    EXPECT_EQ(probe.walkDuringWalk, STATUS_DEVICE_BUSY);
    EXPECT_EQ(b->store->flags & STORE_BUSY, 0) << "busy cleared after the walk";
    EXPECT_EQ(StoreFlightCount(&b->store->inFlight), 0);
}

TEST_F(RangeWalkTest, ZeroCallbackWipesARange) {
    // The same wipe on a dynamic volume and on a full raw image.
    for (ULONG flags : {kDynamic, kFull | TV_MOUNT_RAW_IMAGE}) {
        TvBackend *b = Make(flags, 16 * kMiB);
        ASSERT_EQ(Write(b, 0, Pattern(16 * kMiB, 5)), STATUS_SUCCESS);
        // Starts at 3 MiB, in the middle of a 2 MiB chunk, and ends at 8 MiB. The data on both
        // sides must stay.
        ASSERT_EQ(StoreForEachRange(b->store, 0, 3 * kMiB, 5 * kMiB, StoreZeroCallback, nullptr), STATUS_SUCCESS);
        std::vector<UCHAR> got;
        ASSERT_EQ(Read(b, 0, 16 * kMiB, &got), STATUS_SUCCESS);
        auto expected = Pattern(16 * kMiB, 5);
        std::fill(expected.begin() + 3 * kMiB, expected.begin() + 8 * kMiB, 0);
        EXPECT_TRUE(got == expected) << flags;
    }
}

TEST_F(RangeWalkTest, RangesPastTheEndAreRefused) {
    TvBackend *b = Make(kDynamic, 8 * kMiB);
    // Starts inside, but 4 + 5 = 9 MiB is past the end of 8.
    EXPECT_EQ(StoreForEachRange(b->store, 0, 4 * kMiB, 5 * kMiB, Nothing, nullptr), STATUS_INVALID_PARAMETER);
    // A start past the end is refused even with length 0.
    EXPECT_EQ(StoreForEachRange(b->store, 0, 9 * kMiB, 0, Nothing, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreForEachRange(b->store, 0, 0, 0, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(RangeWalkTest, FirstFailureEndsTheWalk) {
    TvBackend *b = Make(kDynamic, 64 * kMiB);
    ULONG calls = 0;
    // Counts its calls through the context and fails on the second. It captures nothing, so it
    // converts to a plain function pointer.
    auto fail = [](PVOID context, TvStore *, ULONG *, PVOID, ULONG) -> NTSTATUS {
        return ++*static_cast<ULONG *>(context) == 2 ? STATUS_DISK_FULL : STATUS_SUCCESS;
    };
    EXPECT_EQ(StoreForEachRange(b->store, 0x4, 0, 0, fail, &calls), STATUS_DISK_FULL);
    // No third call: the remaining pieces are skipped and the callback's own status is returned.
    EXPECT_EQ(calls, 2u);
    // A walk that fails has to give up the busy flag too, or later requests would be refused.
    EXPECT_EQ(b->store->flags & STORE_BUSY, 0);
}

} // namespace
