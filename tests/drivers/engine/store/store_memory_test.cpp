// What a store costs the machine: an empty volume of a terabyte holds little memory, and
// every page a store held goes back to Linux when it is released.
#include <unistd.h>

#include <cstdio>

#include "engine_fixture.h"
#include "store/store_internal.h"

namespace {

class StoreMemoryTest : public EngineTest {};

ULONGLONG ResidentBytes() {
    unsigned long long pages = 0, resident = 0;
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (std::fscanf(statm, "%llu %llu", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(StoreMemoryTest, AnEmptyTerabyteVolumeHoldsLittleAndReleaseGivesAllBack) {
    ULONGLONG backing = tvnt::MmQueryBackingBytes();
    ULONGLONG resident = ResidentBytes();
    TvBackend *b = nullptr;
    ULONG problem = 0;
    ASSERT_EQ(ImgCreateBackend(kDynamic, 0, kTiB, nullptr, &b, &problem), STATUS_SUCCESS);
    EXPECT_LT(ResidentBytes(), resident + (16 << 20));
    EXPECT_EQ(tvnt::MmQueryBackingBytes(), backing);

    std::vector<UCHAR> data(3 * kMiB, 0x5A);
    for (ULONGLONG at : {ULONGLONG(0), 500 * kGiB + 4096, kTiB - ULONGLONG(data.size())})
        ASSERT_EQ(StoreWriteBuffer(b->store, data.data(), at, (ULONG)data.size()), STATUS_SUCCESS);
    EXPECT_GE(tvnt::MmQueryBackingBytes(), backing + 9 * kMiB);
    ImgReleaseBackend(&b);
    EXPECT_EQ(tvnt::MmQueryBackingBytes(), backing);
    EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);
}

// A full store gives every page back whether it was written in places or could not be
// made at all: a record of its extents that cannot be allocated fails the creation and
// leaves nothing behind.
TEST_F(StoreMemoryTest, FullStoresGiveAllBackWrittenOrRefused) {
    ULONGLONG backing = tvnt::MmQueryBackingBytes();
    TvBackend *b = nullptr;
    ULONG problem = 0;
    ASSERT_EQ(ImgCreateBackend(kFull, 0, 64 * kMiB, nullptr, &b, &problem), STATUS_SUCCESS);
    std::vector<UCHAR> data(kMiB, 0x5A);
    for (ULONGLONG at : {ULONGLONG(0), 31 * kMiB + 4096, 63 * kMiB})
        ASSERT_EQ(StoreWriteBuffer(b->store, data.data(), at, (ULONG)data.size()), STATUS_SUCCESS);
    ImgReleaseBackend(&b);
    EXPECT_EQ(tvnt::MmQueryBackingBytes(), backing);
    EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u);

    const struct {
        const char *what;
        ULONG tag;
    } refusals[] = {{"extent record", STORE_TAG_CHUNK},
                    {"touched blocks", STORE_TAG_TOUCHED},
                    {"extent array", STORE_TAG_EXTENT_ARRAY},
                    {"tree", STORE_TAG_TREE}};
    for (const auto &r : refusals) {
        ULONG refused = r.tag;
        tvnt::SetPoolFailurePredicate([refused](POOL_TYPE, SIZE_T, ULONG tag) { return tag == refused; });
        EXPECT_EQ(ImgCreateBackend(kFull, 0, 64 * kMiB, nullptr, &b, &problem), STATUS_INSUFFICIENT_RESOURCES)
            << r.what;
        tvnt::SetPoolFailurePredicate({});
        EXPECT_EQ(b, nullptr) << r.what;
        EXPECT_EQ(tvnt::MmQueryPagesInUse(), 0u) << r.what;
        EXPECT_EQ(tvnt::MmQueryBackingBytes(), backing) << r.what;
    }
}

} // namespace
