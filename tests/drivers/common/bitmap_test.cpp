/*
 * Drives a bitmap through creation, range marking, searching, clearing, growth and destruction,
 * once for each of the two lock flags passed as test parameter. Make builds a map with the current
 * flag, a test changes it through the range calls, and Bits reads the raw buffer back as text, so
 * the marking checks do not lean on the search. The expected strings count on a new map being all
 * clear. Rejected calls are checked for their status and, when marking or growing, for leaving the
 * map as it was.
 */
#include "bitmap.h"

#include "kernel_fixture.h"

#include <string>

namespace {

class BitmapTest : public KernelTest, public ::testing::WithParamInterface<ULONG> {
protected:
    // The caller owns the result and has to hand it to PxBitmapDestroy. A failed create is only
    // recorded, it does not stop the test.
    PxBitmap *Make(ULONG64 bits) {
        PxBitmap *bitmap = nullptr;
        EXPECT_EQ(PxBitmapCreate(&bitmap, bits, GetParam()), STATUS_SUCCESS);
        return bitmap;
    }
    // Bits as '0'/'1', bit 0 first.
    static std::string Bits(const PxBitmap *bitmap) {
        std::string s;
        for (ULONG64 i = 0; i < bitmap->bitCount; ++i) {
            // Bit i sits in byte i / 8, counted from the low end: bit 10 is bit 2 of byte 1.
            s += ((bitmap->bits[i / 8] >> (i % 8)) & 1) ? '1' : '0';
        }
        return s;
    }
};

TEST_P(BitmapTest, MarkSetsExactlyTheRange) {
    struct Case {
        const char *name;
        ULONG64 bits, first, count;
        NTSTATUS status;
        const char *expect;
    };
    // Bits 7 to 16 touch the last bit of byte 0, all of byte 1 and the first bit of byte 2. In the
    // last row 2 + ~0ULL wraps to 1, which is below 13, so comparing the plain sum with the bit
    // count would let it through.
    const Case cases[] = {
        {"bits 7 to 16 of 24", 24, 7, 10, STATUS_SUCCESS, "000000011111111110000000"},
        {"whole map", 13, 0, 13, STATUS_SUCCESS, "1111111111111"},
        {"last bit", 13, 12, 1, STATUS_SUCCESS, "0000000000001"},
        {"first = bitCount", 13, 13, 1, STATUS_INVALID_PARAMETER, "0000000000000"},
        {"run past the end", 13, 10, 4, STATUS_INVALID_PARAMETER, "0000000000000"},
        {"count 0", 13, 2, 0, STATUS_INVALID_PARAMETER, "0000000000000"},
        {"huge count wraps", 13, 2, ~0ULL, STATUS_INVALID_PARAMETER, "0000000000000"},
    };
    for (const Case &c : cases) {
        PxBitmap *bitmap = Make(c.bits);
        EXPECT_EQ(PxBitmapMarkRange(bitmap, c.first, c.count), c.status) << c.name;
        // Compared for the refused ranges too: "run past the end" must not set bits 10 to 12
        // before failing.
        EXPECT_EQ(Bits(bitmap), c.expect) << c.name;
        PxBitmapDestroy(&bitmap);
    }
    EXPECT_EQ(PxBitmapMarkRange(nullptr, 0, 1), STATUS_INVALID_PARAMETER);
}

// Long runs go through the 4-, 2- and 1-byte steps; compare against a bit-by-bit model.
TEST_P(BitmapTest, SetRangeMatchesModel) {
    const ULONG64 bits = 300;
    for (ULONG64 first : {0, 1, 7, 8, 9, 31, 33}) {
        for (ULONG64 count : {1, 7, 8, 15, 16, 17, 24, 40, 64, 65, 200}) {
            // The largest pair, 33 + 200 = 233, still fits; the guard matters once the lists are
            // extended.
            if (first + count > bits) {
                continue;
            }
            PxBitmap *bitmap = Make(bits);
            ASSERT_EQ(PxBitmapMarkRange(bitmap, first, count), STATUS_SUCCESS);
            std::string expect(bits, '0');
            expect.replace(first, count, std::string(count, '1'));
            EXPECT_EQ(Bits(bitmap), expect) << first << "+" << count;
            PxBitmapDestroy(&bitmap);
        }
    }
}

TEST_P(BitmapTest, FindSet) {
    struct Case {
        const char *name;
        ULONG64 bits, markFirst, markCount, from;
        NTSTATUS status;
        ULONG64 start, length;
    };
    // A search that begins inside a run reports only the rest of it: from 5 in 3..9 gives start 5
    // and length 5. Starting at the bit count is an invalid parameter, not an empty result.
    const Case cases[] = {
        {"from 5 in 3..9", 24, 3, 7, 5, STATUS_SUCCESS, 5, 5},
        {"before run", 24, 3, 7, 0, STATUS_SUCCESS, 3, 7},
        {"after run", 24, 3, 7, 10, STATUS_RANGE_NOT_FOUND, 0, 0},
        {"all clear", 100, 0, 0, 0, STATUS_RANGE_NOT_FOUND, 0, 0},
        {"run to the end", 100, 90, 10, 0, STATUS_SUCCESS, 90, 10},
        {"crosses 32-bit groups", 200, 30, 70, 1, STATUS_SUCCESS, 30, 70},
        {"far run", 5000, 4500, 3, 0, STATUS_SUCCESS, 4500, 3},
        {"first beyond end", 24, 3, 7, 24, STATUS_INVALID_PARAMETER, 0, 0},
    };
    for (const Case &c : cases) {
        PxBitmap *bitmap = Make(c.bits);
        // Marking zero bits is an error, so the all-clear row must skip the call.
        if (c.markCount != 0) {
            ASSERT_EQ(PxBitmapMarkRange(bitmap, c.markFirst, c.markCount), STATUS_SUCCESS);
        }
        ULONG64 start = 0, length = 0;
        EXPECT_EQ(PxBitmapFindSet(bitmap, c.from, &start, &length), c.status) << c.name;
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(start, c.start) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
            ULONG64 startOnly = 0;
            EXPECT_EQ(PxBitmapFindSet(bitmap, c.from, &startOnly, nullptr), STATUS_SUCCESS);
            EXPECT_EQ(startOnly, c.start) << c.name;
        }
        PxBitmapDestroy(&bitmap);
    }
    ULONG64 start;
    EXPECT_EQ(PxBitmapFindSet(nullptr, 0, &start, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_P(BitmapTest, ClearAll) {
    PxBitmap *bitmap = Make(13);
    ASSERT_EQ(PxBitmapMarkRange(bitmap, 0, 13), STATUS_SUCCESS);
    EXPECT_EQ(PxBitmapClearAll(bitmap), STATUS_SUCCESS);
    EXPECT_EQ(Bits(bitmap), "0000000000000");
    EXPECT_EQ(PxBitmapClearAll(nullptr), STATUS_INVALID_PARAMETER);
    PxBitmapDestroy(&bitmap);
}

TEST_P(BitmapTest, GrowKeepsBitsAndAddsClearOnes) {
    PxBitmap *bitmap = Make(10);
    ASSERT_EQ(PxBitmapMarkRange(bitmap, 8, 2), STATUS_SUCCESS);
    // A stray bit past the end (set without checks) must not show up after growth.
    PxBitmapSetRange(bitmap, 10, 1);
    // Bit 10 shares the second byte with bits 8 and 9, so a growth that copies whole bytes would
    // carry it into the enlarged map.
    ASSERT_EQ(PxBitmapGrow(bitmap, 20), STATUS_SUCCESS);
    EXPECT_EQ(bitmap->bitCount, 20u);
    EXPECT_EQ(Bits(bitmap), "00000000110000000000");
    EXPECT_TRUE(bitmap->flags & PX_BITMAP_OWNS_BITS);
    EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_BITMAP_DATA).Blocks, 1u); // the old buffer is gone
    // 20 bits round up to 3 bytes.
    EXPECT_EQ(tvnt::QueryPoolTag(PX_TAG_BITMAP_DATA).Bytes, 3u);

    EXPECT_EQ(PxBitmapGrow(bitmap, 20), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxBitmapGrow(bitmap, 5), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxBitmapGrow(bitmap, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxBitmapGrow(nullptr, 30), STATUS_INVALID_PARAMETER);
    tvnt::FailPoolAllocationAfter(1);
    EXPECT_EQ(PxBitmapGrow(bitmap, 4096), STATUS_INSUFFICIENT_RESOURCES);
    // Growth that runs out of memory must leave the old size and the run at 8 and 9 usable.
    EXPECT_EQ(bitmap->bitCount, 20u);
    ULONG64 start = 0, length = 0;
    ASSERT_EQ(PxBitmapFindSet(bitmap, 0, &start, &length), STATUS_SUCCESS);
    EXPECT_EQ(start, 8u);
    EXPECT_EQ(length, 2u);
    PxBitmapDestroy(&bitmap);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_P(BitmapTest, BitsLiveInThePoolTheFlagsName) {
    PxBitmap *bitmap = Make(64);
    auto paged = tvnt::QueryPoolTag(PX_TAG_BITMAP_DATA);
    EXPECT_EQ(paged.Blocks, 1u);
    EXPECT_EQ(paged.Bytes, 8u);
    // The parameter is either 0 or this very flag, so the masked value has to equal it.
    EXPECT_EQ(bitmap->flags & PX_BITMAP_SPIN_LOCK, GetParam());
    PxBitmapDestroy(&bitmap);
}

// The lambda supplies the last part of the test name, as in Locks/BitmapTest.ClearAll/SpinLock.
INSTANTIATE_TEST_SUITE_P(Locks, BitmapTest, ::testing::Values(0u, PX_BITMAP_SPIN_LOCK),
                         [](const auto &info) { return info.param ? "SpinLock" : "FastMutex"; });

} // namespace
