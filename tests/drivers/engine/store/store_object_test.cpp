// A store on a medium of another layer: its StoreOps table moves the bytes, the store keeps
// the busy and write-protect checks, the dirty map and the size. The medium here is a
// plain buffer that counts its calls.
#include "engine_fixture.h"
#include "store/dirty_map.h"
#include "store/store_internal.h"

#include <cstring>

namespace {

// Gives a store a medium made of a byte vector and checks which requests reach it. Open sizes the
// vector and passes its owner as the context of kMediumOps; from then on a transfer or resize that
// the store lets through arrives in one of the Medium functions, which count it first and then act
// on the vector. The tests read those counters to tell a refusal by the store from an answer by
// the medium. They also cover the bounded retry helpers and the callback that reports a new size.
struct BufferMedium {
    std::vector<UCHAR> bytes;
    ULONG reads = 0;
    ULONG writes = 0;
    ULONG resizes = 0;
};

NTSTATUS MediumRead(PVOID context, PVOID buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy, ULONG *bytes) {
    auto *medium = static_cast<BufferMedium *>(context);
    medium->reads++;
    // Must come before the subtraction below, which would wrap for an offset past the end.
    if (offset >= medium->bytes.size()) {
        return STATUS_END_OF_FILE;
    }
    // Cuts the read at the end: with 65536 bytes, a read of 4096 at 65024 gives 512. The minimum
    // is taken in 64 bits and narrowed afterwards, so a large remainder is not truncated before
    // the comparison.
    ULONG n = (ULONG)std::min<ULONGLONG>(length, medium->bytes.size() - offset);
    // The bytes move through the routine handed in by the store, not a copy of the medium's own
    // choosing.
    copy(buffer, medium->bytes.data() + offset, n);
    *bytes = n;
    return STATUS_SUCCESS;
}

NTSTATUS MediumWrite(PVOID context, const VOID *buffer, ULONGLONG offset, ULONG length, StoreCopyRoutine copy,
                     ULONG *bytes) {
    auto *medium = static_cast<BufferMedium *>(context);
    medium->writes++;
    // Comparing the length with the room left avoids offset + length, which could wrap. Unlike a
    // read, a write that does not fit is refused whole.
    if (offset >= medium->bytes.size() || length > medium->bytes.size() - offset) {
        return STATUS_END_OF_FILE;
    }
    copy(medium->bytes.data() + offset, buffer, length);
    *bytes = length;
    return STATUS_SUCCESS;
}

NTSTATUS MediumResize(PVOID context, ULONGLONG newSize, ULONGLONG *size) {
    auto *medium = static_cast<BufferMedium *>(context);
    medium->resizes++;
    // Growth fills the new part with zeros and may move the storage, so the read and write
    // functions fetch the data pointer anew on each call.
    medium->bytes.resize(newSize);
    *size = newSize;
    return STATUS_SUCCESS;
}

// The entries are matched by position: read, write, resize.
const StoreOps kMediumOps = {MediumRead, MediumWrite, MediumResize};

class StoreObjectTest : public EngineTest {
protected:
    // The store goes before the base fixture is torn down, and while the medium it works on still
    // exists.
    void TearDown() override {
        StoreDestroy(&store_);
        EngineTest::TearDown();
    }
    // The buffer gets its size before the store is created over it. Call it once per test: a
    // second call would overwrite the only pointer to the first store. A failed creation is
    // recorded but does not stop the test, so callers check the result for null.
    TvStore *Open(ULONGLONG size) {
        medium_.bytes.assign(size, 0);
        EXPECT_EQ(StoreCreateOn(&kMediumOps, &medium_, size, 0, &store_), STATUS_SUCCESS);
        return store_;
    }
    BufferMedium medium_;
    TvStore *store_ = nullptr;
};

TEST_F(StoreObjectTest, TransfersGoThroughTheTableAndMarkTheDirtyMap) {
    TvStore *store = Open(64 * 1024);
    ASSERT_NE(store, nullptr);
    auto data = Pattern(1024, 5);
    ASSERT_EQ(Write(store, 4096, data), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(medium_.bytes.data() + 4096, data.data(), data.size()), 0);
    std::vector<UCHAR> got;
    ASSERT_EQ(Read(store, 4096, 1024, &got), STATUS_SUCCESS);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(medium_.writes, 1u);
    EXPECT_EQ(medium_.reads, 1u);
    ULONGLONG start = 0, length = 0;
    ASSERT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(store), 0, &start, &length), STATUS_SUCCESS);
    // Byte 4096 is sector 8, and 1024 bytes are two sectors.
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(length, 2u);
    EXPECT_FALSE(StoreDiscardEnabled(store)) << "only the memory store discards";
    EXPECT_FALSE(StoreGetStatistics(store, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// The store refuses before the medium is asked.
TEST_F(StoreObjectTest, RefusalsNeverReachTheMedium) {
    TvStore *store = Open(64 * 1024);
    ASSERT_NE(store, nullptr);
    StoreSetWriteProtected(store, TRUE);
    EXPECT_EQ(Write(store, 0, Pattern(512, 1)), STATUS_MEDIA_WRITE_PROTECTED);
    EXPECT_EQ(StoreResize(store, 128 * 1024), STATUS_MEDIA_WRITE_PROTECTED);
    // Protection comes off before the store is held, so that the refusals below can only be about
    // the holder.
    StoreSetWriteProtected(store, FALSE);
    ASSERT_EQ(StoreBeginExclusive(store), STATUS_SUCCESS);
    std::vector<UCHAR> got;
    EXPECT_EQ(Read(store, 0, 512, &got), STATUS_DEVICE_BUSY);
    EXPECT_EQ(Write(store, 0, Pattern(512, 1)), STATUS_DEVICE_BUSY);
    UCHAR sector[512];
    ULONG bytes = 0;
    EXPECT_EQ(StoreReadHeld(store, sector, 0, sizeof sector, &bytes), STATUS_SUCCESS) << "the holder gets through";
    EXPECT_EQ(bytes, sizeof sector);
    StoreEndExclusive(store);
    EXPECT_EQ(medium_.writes, 0u);
    // The one read is the holder's StoreReadHeld; the refused Read did not get this far.
    EXPECT_EQ(medium_.reads, 1u);
    EXPECT_EQ(medium_.resizes, 0u);
}

// Only a busy answer is waited for, and only so often: then the caller reports it.
TEST_F(StoreObjectTest, BusyAnswersAreRetriedBoundedAndNothingElseIs) {
    struct Case {
        NTSTATUS Status;
        ULONG TriesBefore;
        BOOLEAN Retried;
    } cases[] = {
        {STATUS_DEVICE_BUSY, 0, TRUE},
        {STATUS_DEVICE_BUSY, STORE_BUSY_RETRIES - 1, TRUE},
        {STATUS_DEVICE_BUSY, STORE_BUSY_RETRIES, FALSE},
        {STATUS_SUCCESS, 0, FALSE},
        {STATUS_MEDIA_WRITE_PROTECTED, 0, FALSE},
        {STATUS_END_OF_FILE, 3, FALSE},
    };
    for (const Case &c : cases) {
        ULONG tries = c.TriesBefore;
        EXPECT_EQ(StoreRetryWhenBusy(c.Status, &tries), c.Retried)
            << std::hex << c.Status << " after " << c.TriesBefore;
        // The count goes up by one only when a retry is granted, so callers can pass the same
        // variable round their loop until the limit stops them.
        EXPECT_EQ(tries, c.TriesBefore + (c.Retried ? 1 : 0));
    }
    // The wait for a holder spends the same tries, and none on a store nobody holds.
    TvStore *store = Open(64 * 1024);
    ASSERT_NE(store, nullptr);
    ULONG tries = 0;
    EXPECT_TRUE(StoreWaitWhileHeld(store, &tries));
    EXPECT_EQ(tries, 0u);
    ASSERT_EQ(StoreBeginExclusive(store), STATUS_SUCCESS);
    // Starting two below the limit makes the wait run out after two tries instead of the full
    // number.
    tries = STORE_BUSY_RETRIES - 2;
    EXPECT_FALSE(StoreWaitWhileHeld(store, &tries)) << "a holder that never ends is given up on";
    EXPECT_EQ(tries, STORE_BUSY_RETRIES);
    StoreEndExclusive(store);
}

TEST_F(StoreObjectTest, GrowthPublishesTheSizeAndTellsTheCreator) {
    TvStore *store = Open(64 * 1024);
    ASSERT_NE(store, nullptr);
    ULONGLONG told = 0;
    StoreOnResize(
        store, [](PVOID context, ULONGLONG size) { *static_cast<ULONGLONG *>(context) = size; }, &told);
    ASSERT_EQ(StoreResize(store, 192 * 1024), STATUS_SUCCESS);
    // The size is the one MediumResize reported, taken as it is: 192 KiB is not rounded up to a
    // whole 2 MiB chunk here.
    EXPECT_EQ(StoreGetSize(store), 192 * 1024u);
    EXPECT_EQ(told, 192 * 1024u);
    ASSERT_EQ(Write(store, 190 * 1024, Pattern(1024, 2)), STATUS_SUCCESS) << "the grown range is writable";
    ULONGLONG start = 0, length = 0;
    ASSERT_EQ(StoreDirtyMapFindSet(StoreGetDirtyMap(store), 0, &start, &length), STATUS_SUCCESS);
    // 190 KiB / 512 is sector 380, past the 128 sectors that the store had at first.
    EXPECT_EQ(start, 380u) << "the dirty map grew with the store";
    EXPECT_FALSE(StoreDirtyMapLost(store));
}

} // namespace
