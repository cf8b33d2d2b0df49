// The two-level dirty-sector map keeps the flat map's answers.
#include "engine_fixture.h"
#include "store/dirty_map.h"

namespace {

// Keeps each map a test creates or takes in maps_, so that they are destroyed even when an ASSERT
// ends the test early.
class DirtyMapTest : public EngineTest {
protected:
    // EXPECT_EQ rather than ASSERT_EQ, because a fatal assertion can only be used in a function
    // that returns void. After a failed create the caller still gets the pointer and has to cope
    // with it.
    StoreDirtyMap *Map(ULONGLONG bits) {
        StoreDirtyMap *map = nullptr;
        EXPECT_EQ(StoreDirtyMapCreate(&map, bits), STATUS_SUCCESS);
        maps_.push_back(map);
        return map;
    }
    void TearDown() override {
        // By reference, since the destroy call takes the address of the pointer. The maps go
        // before the base fixture is torn down.
        for (StoreDirtyMap *&map : maps_) {
            StoreDirtyMapDestroy(&map);
        }
        EngineTest::TearDown();
    }
    std::vector<StoreDirtyMap *> maps_;
};

// A run of bits given as first bit and count: {3, 7} is bits 3 to 9.
struct Span {
    ULONGLONG start;
    ULONGLONG length;
};

TEST_F(DirtyMapTest, RunsAcrossLeaves) {
    const ULONGLONG leaf = STORE_DIRTY_LEAF_BITS;
    // Marks to make, the bit the search starts from, and the status and run it must give. A search
    // that starts inside a run returns only the rest of it: bits 3 to 9 searched from 5 give start
    // 5 and length 10 - 5 = 5.
    struct Case {
        const char *name;
        std::vector<Span> marks;
        ULONGLONG from;
        NTSTATUS status;
        Span run;
    } cases[] = {
        {"bits 3 to 9, from 5", {{3, 7}}, 5, STATUS_SUCCESS, {5, 5}},
        {"all clear", {}, 0, STATUS_RANGE_NOT_FOUND, {0, 0}},
        {"run across a leaf edge", {{leaf - 10, 30}}, 0, STATUS_SUCCESS, {leaf - 10, 30}},
        {"two touching marks join", {{leaf - 5, 5}, {leaf, 5}}, 0, STATUS_SUCCESS, {leaf - 5, 10}},
        {"skips missing leaves", {{5 * leaf + 3, 1}}, 1, STATUS_SUCCESS, {5 * leaf + 3, 1}},
        {"run to the end", {{8 * leaf - 4, 4}}, 0, STATUS_SUCCESS, {8 * leaf - 4, 4}},
        {"after every run", {{10, 2}}, 12, STATUS_RANGE_NOT_FOUND, {0, 0}},
    };
    for (const Case &c : cases) {
        // A new map for each case, so that marks from an earlier row can't be found. Eight leaves
        // leave room for untouched leaves before the one marked at 5 * leaf + 3.
        StoreDirtyMap *map = Map(8 * leaf);
        for (const Span &m : c.marks) {
            ASSERT_EQ(StoreDirtyMapMark(map, m.start, m.length), STATUS_SUCCESS) << c.name;
        }
        // Starts at zero because the rows that find nothing expect {0, 0}: a failed search must
        // not leave a position behind.
        Span got = {0, 0};
        EXPECT_EQ(StoreDirtyMapFindSet(map, c.from, &got.start, &got.length), c.status) << c.name;
        EXPECT_EQ(got.start, c.run.start) << c.name;
        EXPECT_EQ(got.length, c.run.length) << c.name;
    }
}

TEST_F(DirtyMapTest, RefusedMarksChangeNothing) {
    // Valid bits are 0 to 23. Bit 24 is the first outside, and a mark of 5 from bit 20 starts
    // inside but would end at 25, so it is refused whole.
    StoreDirtyMap *map = Map(24);
    ULONGLONG start = 0;
    EXPECT_EQ(StoreDirtyMapMark(map, 24, 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreDirtyMapMark(map, 20, 5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreDirtyMapMark(map, 3, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(StoreDirtyMapMark(nullptr, 0, 1), STATUS_INVALID_PARAMETER);
    // Finds nothing, so the refused mark at 20 did not set bits 20 to 23 either. The length
    // pointer may be null.
    EXPECT_EQ(StoreDirtyMapFindSet(map, 0, &start, nullptr), STATUS_RANGE_NOT_FOUND);
    // Starting at the bit count itself is a bad parameter, not an empty result.
    EXPECT_EQ(StoreDirtyMapFindSet(map, 24, &start, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(DirtyMapTest, GrowKeepsBitsAndClearEmpties) {
    StoreDirtyMap *map = Map(10);
    // The last two bits of the 10-bit map, next to the edge that the growth moves.
    ASSERT_EQ(StoreDirtyMapMark(map, 8, 2), STATUS_SUCCESS);
    // Growing to the present size is refused; the new size has to be larger.
    EXPECT_EQ(StoreDirtyMapGrow(map, 10), STATUS_INVALID_PARAMETER);
    ASSERT_EQ(StoreDirtyMapGrow(map, 20), STATUS_SUCCESS);
    ULONGLONG start = 0, length = 0;
    ASSERT_EQ(StoreDirtyMapFindSet(map, 0, &start, &length), STATUS_SUCCESS);
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(length, 2u);
    // Bits 15 to 19 exist only since the growth and reach exactly to the new end.
    ASSERT_EQ(StoreDirtyMapMark(map, 15, 5), STATUS_SUCCESS);
    ASSERT_EQ(StoreDirtyMapClearAll(map), STATUS_SUCCESS);
    EXPECT_EQ(StoreDirtyMapFindSet(map, 0, &start, &length), STATUS_RANGE_NOT_FOUND);
}

// A save takes the marks: they move to a map of their own, in each leaf, and marks made after
// the take are the map's again.
TEST_F(DirtyMapTest, TakeMovesTheMarksAndLeavesTheMapClear) {
    const ULONGLONG leaf = STORE_DIRTY_LEAF_BITS;
    StoreDirtyMap *map = Map(4 * leaf);
    ASSERT_EQ(StoreDirtyMapMark(map, 5, 3), STATUS_SUCCESS);
    // Two bits on each side of the edge between the third and fourth leaf, so the run has to
    // survive the take in both leaves.
    ASSERT_EQ(StoreDirtyMapMark(map, 3 * leaf - 2, 4), STATUS_SUCCESS);
    StoreDirtyMap *taken = nullptr;
    ASSERT_EQ(StoreDirtyMapTake(map, &taken), STATUS_SUCCESS);
    // The taken map is separate and has to be destroyed too, so it joins maps_.
    maps_.push_back(taken);
    ULONGLONG start = 0, length = 0;
    EXPECT_EQ(StoreDirtyMapFindSet(map, 0, &start, &length), STATUS_RANGE_NOT_FOUND);
    EXPECT_EQ(StoreDirtyMapBitCount(taken), 4 * leaf);
    ASSERT_EQ(StoreDirtyMapFindSet(taken, 0, &start, &length), STATUS_SUCCESS);
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(length, 3u);
    // Bit 8 is the first after the run at 5 to 7, so this search must find the second run.
    ASSERT_EQ(StoreDirtyMapFindSet(taken, 8, &start, &length), STATUS_SUCCESS);
    EXPECT_EQ(start, 3 * leaf - 2);
    EXPECT_EQ(length, 4u);
    ASSERT_EQ(StoreDirtyMapMark(map, 9, 1), STATUS_SUCCESS);
    ASSERT_EQ(StoreDirtyMapFindSet(map, 0, &start, &length), STATUS_SUCCESS);
    EXPECT_EQ(start, 9u);
    EXPECT_EQ(StoreDirtyMapFindSet(taken, 3 * leaf + 2, &start, &length), STATUS_RANGE_NOT_FOUND);
}

TEST_F(DirtyMapTest, CostFollowsTheWrittenRange) {
    StoreDirtyMap *map = Map(1ull << 39); // 256 TiB of sectors
    // A flat map would need 2^39 / 8 bytes, which is 64 GiB; the empty two-level map must stay
    // under 1 KiB.
    ULONGLONG empty = StoreDirtyMapFootprint(map);
    EXPECT_LT(empty, 1024u);
    ASSERT_EQ(StoreDirtyMapMark(map, 0, 8), STATUS_SUCCESS);
    // Eight marked sectors may cost one leaf, at one bit per sector, plus up to 1 KiB for
    // bookkeeping.
    EXPECT_LT(StoreDirtyMapFootprint(map), empty + STORE_DIRTY_LEAF_BITS / 8 + 1024);
}

TEST_F(DirtyMapTest, LeafThatCannotBeMadeIsReported) {
    StoreDirtyMap *map = Map(1ull << 30);
    // Armed only after the map exists, so the allocation that fails is the one the mark needs for
    // its leaf.
    tvnt::FailPoolAllocationAfter(1, STORE_TAG_DIRTY_MAP);
    EXPECT_EQ(StoreDirtyMapMark(map, 12345, 1), STATUS_INSUFFICIENT_RESOURCES);
    tvnt::FailPoolAllocationAfter(0);
    // The same bit again: the failed mark must leave the map in a state where a later one works.
    EXPECT_EQ(StoreDirtyMapMark(map, 12345, 1), STATUS_SUCCESS);
}

} // namespace
