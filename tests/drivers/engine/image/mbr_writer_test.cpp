// The partition table of a hard-disk-emulating volume, byte by byte.
#include "engine_fixture.h"

#include <cstring>

namespace {

// A short sector-reading helper and a size table share this fixture, which adds nothing to
// EngineTest.
class MbrWriterTest : public EngineTest {};

// The copy avoids a misaligned read: offset 454, for one, is not a multiple of 4.
ULONG U32(const std::vector<UCHAR> &s, size_t at) {
    ULONG v;
    std::memcpy(&v, &s[at], 4);
    return v;
}

TEST_F(MbrWriterTest, OnePartitionFromSectorOne) {
    TvBackend *b = Make(kDynamic, 64 * kMiB);
    ASSERT_EQ(ImgWritePartitionTable(b), STATUS_SUCCESS);
    std::vector<UCHAR> sector;
    ASSERT_EQ(Read(b, 0, 512, &sector), STATUS_SUCCESS);
    EXPECT_EQ(sector[446], 0x00);
    EXPECT_EQ(sector[450], 0x07);
    EXPECT_EQ(U32(sector, 454), 1u);
    // 64 MiB is 131072 sectors; sector 0 holds the table, so the count is 131071.
    EXPECT_EQ(U32(sector, 458), (ULONG)(64 * kMiB / 512 - 1));
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    // Everything else is zero but the signature.
    for (size_t i = 0; i < 512; i++) {
        // Bytes 440 to 443 are skipped because their value is not fixed here; of the start sector
        // just the low byte, 1, is non-zero.
        bool field = (i >= 440 && i < 444) || i == 450 || i == 454 || (i >= 458 && i < 462) || i >= 510;
        if (!field) {
            EXPECT_EQ(sector[i], 0) << "byte " << i;
        }
    }
}

TEST_F(MbrWriterTest, PartitionSizes) {
    // The count is size / 512 - 1 and must be a non-zero 32-bit number: 2 TiB gives 0xFFFFFFFF,
    // one more sector gives 2^32, and a single sector gives 0.
    struct Case {
        const char *name;
        ULONGLONG size;
        NTSTATUS status;
    } cases[] = {
        {"just under 2 TiB of partition", 2 * kTiB, STATUS_SUCCESS},
        {"exactly 2 TiB does not fit the count", 2 * kTiB + 512, STATUS_INVALID_PARAMETER},
        {"beyond 2 TiB", 3 * kTiB, STATUS_INVALID_PARAMETER},
        {"one sector only", 512, STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        TvBackend *b = Make(kDynamic, c.size);
        EXPECT_EQ(ImgWritePartitionTable(b), c.status) << c.name;
    }
    EXPECT_EQ(ImgWritePartitionTable(nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
