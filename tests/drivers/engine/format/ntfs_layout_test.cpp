// NTFS layout: the argument checks in their order, cluster sizes by volume size, the log
// cap, the cluster-count limit, and the boot sector for every cluster size.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "format_status.h"
#include "format_test_support.h"
#include "ntfs_boot.h"
#include "ntfs_bytes.h"
#include "ntfs_layout.h"

using namespace fmttest;

namespace {

using NtfsLayout = EngineTest;

// Each row breaks or just meets one limit. The status matters as much as the refusal: 33
// characters give the label status, and sectors of 520 and 1536 bytes give different ones although
// neither divides the default 4096-byte cluster.
TEST_F(NtfsLayout, ArgumentChecks) {
    const std::string label32(32, 'L'), label33(33, 'L');
    struct Case {
        const char *Name;
        USHORT Sector;
        // 0 asks for the default cluster size. The 32 MiB row is 65536 sectors per cluster, a
        // count that would turn into 0 if cut to 16 bits.
        ULONG Cluster;
        // The count limit is 2^32 - 1 clusters, with the last sector left out first. 256 TiB in 64
        // KiB clusters would be 2^32, but less one sector it rounds down to 2^32 - 1 and passes;
        // 64 KiB more reaches 2^32 and is refused.
        ULONGLONG Size;
        const char *Label;
        NTSTATUS Expected;
    } cases[] = {
        {"smallest", 512, 0, 5 * kMiB, nullptr, STATUS_SUCCESS},
        {"sector 256", 256, 0, 5 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"sector 8192", 8192, 0, 5 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster not a sector multiple", 4096, 2048, 5 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster 128 KiB", 512, 131072, 1 * kGiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster 32 MiB", 512, 1u << 25, 1 * kGiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster 3 KiB", 512, 3072, 1 * kGiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster 64 KiB", 512, 65536, 5 * kMiB, nullptr, STATUS_SUCCESS},
        {"below 5 MiB", 512, 0, 5 * kMiB - 512, nullptr, STATUS_INVALID_PARAMETER},
        {"above 512 TiB", 512, 0, 512 * kTiB + 512, nullptr, STATUS_INVALID_PARAMETER},
        {"size not a sector multiple", 4096, 0, 5 * kMiB + 512, nullptr, STATUS_INVALID_PARAMETER},
        {"32-character label", 512, 0, 5 * kMiB, label32.c_str(), STATUS_SUCCESS},
        {"33-character label", 512, 0, 5 * kMiB, label33.c_str(), STATUS_INVALID_VOLUME_LABEL},
        {"sector 520, default cluster", 520, 0, 520 * 20000, nullptr, STATUS_DATATYPE_MISALIGNMENT_ERROR},
        {"sector 1536, default cluster", 1536, 0, 1536 * 4000, nullptr, STATUS_INVALID_PARAMETER},
        {"sector 520, given cluster", 520, 4160, 520 * 20000, nullptr, STATUS_INVALID_PARAMETER},
        // More clusters than an NTFS volume can count.
        {"512-byte clusters on 4 TiB", 512, 512, 4 * kTiB, nullptr, STATUS_INVALID_PARAMETER},
        {"512-byte clusters on 2 TiB", 512, 512, 2 * kTiB, nullptr, STATUS_SUCCESS},
        {"256 TiB default", 512, 0, 256 * kTiB, nullptr, STATUS_SUCCESS},
        {"256 TiB + 64 KiB default", 512, 0, 256 * kTiB + 65536, nullptr, STATUS_INVALID_PARAMETER},
        {"512 TiB default", 512, 0, 512 * kTiB, nullptr, STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        FmtNtfsLayout layout;
        EXPECT_EQ(FmtNtfsComputeLayout(c.Sector, c.Cluster, c.Size, c.Label, &layout), c.Expected) << c.Name;
    }
}

// Zero writes after three kinds of bad argument, a null callback among them, show that the checks
// come before the first write, so a refused call leaves the old contents alone.
TEST_F(NtfsLayout, RefusedArgumentsWriteNothing) {
    MemoryTarget volume(5 * kMiB);
    const std::string label33(33, 'L');
    EXPECT_EQ(FmtNtfsWith(512, 0, MemoryTarget::Io, &volume, 5 * kMiB, label33.c_str()), STATUS_INVALID_VOLUME_LABEL);
    EXPECT_EQ(FmtNtfsWith(512, 131072, MemoryTarget::Io, &volume, 5 * kMiB, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(FmtNtfsWith(512, 0, nullptr, &volume, 5 * kMiB, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(volume.Writes, 0u);
}

TEST_F(NtfsLayout, SizesAroundTheBoundaries) {
    struct Case {
        const char *Name;
        USHORT Sector;
        ULONG Cluster;
        ULONGLONG Size;
        // The default stays at 4096 up to 16 TiB and doubles each time the size passes the next
        // doubling, which keeps the cluster count within 32 bits.
        ULONG ExpectedCluster;
        ULONGLONG ExpectedLogClusters;
        // 0 means that the row leaves the position unchecked. It cannot be a real value, as the
        // boot run starts at cluster 0.
        ULONGLONG ExpectedMftLcn;
        // The size rounded down to whole clusters: 16 TiB + 512 gets 8192-byte clusters and loses
        // the 512 bytes.
        ULONGLONG ExpectedVolume;
    } cases[] = {
        {"5 MiB", 512, 0, 5 * kMiB, 4096, 512, 619, 5 * kMiB},
        {"512 MiB: log still 2 MiB", 512, 0, 512 * kMiB, 4096, 512, 623, 512 * kMiB},
        {"1 GiB: log 1/256", 512, 0, 1 * kGiB, 4096, 1024, 1141, 1 * kGiB},
        {"16 GiB: log reaches 64 MiB", 512, 0, 16 * kGiB, 4096, 16384, 16681, 16 * kGiB},
        {"2 TiB: log capped", 512, 0, 2 * kTiB, 4096, 16384, 0, 2 * kTiB},
        {"16 TiB", 512, 0, 16 * kTiB, 4096, 16384, 0, 16 * kTiB},
        {"16 TiB + 512", 512, 0, 16 * kTiB + 512, 8192, 8192, 0, 16 * kTiB},
        {"32 TiB + 512", 512, 0, 32 * kTiB + 512, 16384, 4096, 0, 32 * kTiB},
        {"64 TiB + 512", 512, 0, 64 * kTiB + 512, 32768, 2048, 0, 64 * kTiB},
        {"128 TiB + 512", 512, 0, 128 * kTiB + 512, 65536, 1024, 0, 128 * kTiB},
        {"tail below a cluster dropped", 512, 0, 5 * kMiB + 3 * 512, 4096, 512, 619, 5 * kMiB},
        {"4096-byte sectors", 4096, 0, 64 * kMiB, 4096, 512, 619, 64 * kMiB},
        {"512-byte clusters", 512, 512, 5 * kMiB, 512, 4096, 0, 5 * kMiB},
        {"64 KiB clusters", 512, 65536, 5 * kMiB, 65536, 32, 47, 5 * kMiB},
    };
    for (const Case &c : cases) {
        FmtNtfsLayout l;
        ASSERT_EQ(FmtNtfsComputeLayout(c.Sector, c.Cluster, c.Size, nullptr, &l), STATUS_SUCCESS) << c.Name;
        EXPECT_EQ(l.ClusterSize, c.ExpectedCluster) << c.Name;
        // Counted in clusters, so the capped 64 MiB log shows as 16384 at 4096 bytes and as 1024
        // at 64 KiB.
        EXPECT_EQ(l.LogFile.Clusters, c.ExpectedLogClusters) << c.Name;
        EXPECT_EQ(l.VolumeSize, c.ExpectedVolume) << c.Name;
        if (c.ExpectedMftLcn != 0) {
            EXPECT_EQ(l.Mft.Lcn, c.ExpectedMftLcn) << c.Name;
        }
        // The runs follow one another from LCN 0 and end before the last cluster.
        const FmtNtfsRun runs[] = {l.Boot, l.Mirror,  l.Upcase, l.RootSecurity, l.RootIndex, l.LogFile,
                                   l.Sds,  l.AttrDef, l.Bitmap, l.MftBitmap,    l.Mft};
        // The array must keep the disk order, as each run has to start where the one before ended.
        // At 5 MiB the lengths 2, 1, 32, 2, 2, 512, 65, 1, 1 and 1 add up to 619, the MFT's
        // expected position.
        ULONGLONG next = 0;
        for (const FmtNtfsRun &run : runs) {
            EXPECT_EQ(run.Lcn, next) << c.Name;
            next += run.Clusters;
        }
        EXPECT_LE(next, l.ClusterCount) << c.Name;
        // The last sector is kept for the boot sector's copy, so the cluster it falls in does not
        // count: (5 MiB - 512) / 4096 gives 1279 and not 1280.
        EXPECT_EQ(l.ClusterCount, (l.VolumeSize - c.Sector) / l.ClusterSize) << c.Name;
        EXPECT_EQ(l.ClusterBitmapBytes % 8, 0u) << c.Name;
        EXPECT_GE(ULONGLONG(l.ClusterBitmapBytes) * 8, l.ClusterCount) << c.Name;
        EXPECT_LE(l.LogFile.Clusters * l.ClusterSize, FMT_NTFS_LOG_MAX) << c.Name;
        // 256 records of 1024 bytes at each cluster size: 64 clusters of 4 KiB, or 4 of 64 KiB.
        EXPECT_EQ(l.Mft.Clusters * l.ClusterSize, 262144u) << c.Name;
    }
}

TEST_F(NtfsLayout, SmallestVolume) {
    FmtNtfsLayout l;
    ASSERT_EQ(FmtNtfsComputeLayout(512, 0, 5 * kMiB, nullptr, &l), STATUS_SUCCESS);
    EXPECT_EQ(l.ClusterSize, 4096u);
    EXPECT_EQ(l.LogFile.Clusters, 512u);
    EXPECT_EQ(l.Mft.Clusters, 64u);
    EXPECT_EQ(l.Mirror.Lcn, 2u);
    EXPECT_EQ(l.ClusterCount, 1279u);
    // 1279 bits need 160 bytes, which is already a multiple of 8.
    EXPECT_EQ(l.ClusterBitmapBytes, 160u);
    // A null label is stored as an empty string, so Label can be read without a null check.
    EXPECT_STREQ(l.Label, "");
}

// Record and index block sizes are given in clusters while a cluster fits into them, as 1024 / 512
// = 2. For larger clusters the byte is a negative power of two: 0xF6 is -10, for 2^10 = 1024, and
// 0xF4 is -12, for 4096.
TEST_F(NtfsLayout, BootSectorForEveryClusterSize) {
    struct Case {
        USHORT Sector;
        ULONG Cluster;
        UCHAR SectorsPerCluster;
        UCHAR PerRecord, PerIndexBlock;
    } cases[] = {
        {512, 512, 1, 2, 8},           {512, 1024, 2, 1, 4},          {512, 2048, 4, 0xF6, 2},
        {512, 4096, 8, 0xF6, 1},       {512, 8192, 16, 0xF6, 0xF4},   {512, 16384, 32, 0xF6, 0xF4},
        {512, 32768, 64, 0xF6, 0xF4},  {512, 65536, 128, 0xF6, 0xF4}, {4096, 0, 1, 0xF6, 1},
        {4096, 65536, 16, 0xF6, 0xF4},
    };
    for (const Case &c : cases) {
        FmtNtfsLayout l;
        ASSERT_EQ(FmtNtfsComputeLayout(c.Sector, c.Cluster, 5 * kMiB, nullptr, &l), STATUS_SUCCESS) << c.Cluster;
        std::vector<UCHAR> s(c.Sector);
        FmtNtfsBuildBootSector(&l, s.data());
        std::string name = std::to_string(c.Sector) + "/" + std::to_string(c.Cluster);
        const UCHAR head[11] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
        EXPECT_EQ(std::memcmp(s.data(), head, 11), 0) << name;
        EXPECT_EQ(FmtNtfsGet16(&s[0x0B]), c.Sector) << name;
        EXPECT_EQ(s[0x0D], c.SectorsPerCluster) << name;
        EXPECT_EQ(s[0x15], 0xF8) << name;
        // The sector count leaves out the last sector, which holds the copy: 10240 - 1 at 512
        // bytes.
        EXPECT_EQ(FmtNtfsGet64(&s[0x28]), 5 * kMiB / c.Sector - 1) << name;
        EXPECT_EQ(FmtNtfsGet64(&s[0x30]), l.Mft.Lcn) << name;
        EXPECT_EQ(FmtNtfsGet64(&s[0x38]), 2u) << name;
        EXPECT_EQ(s[0x40], c.PerRecord) << name;
        EXPECT_EQ(s[0x44], c.PerIndexBlock) << name;
        EXPECT_EQ(FmtNtfsGet64(&s[0x48]), 0x1122334455667788ull) << name;
        EXPECT_EQ(FmtNtfsGet16(&s[0x1FE]), 0xAA55u) << name;
        // With 512-byte sectors this is the same word as at 0x1FE. With 4096 the signature has to
        // be there twice, at 510 and at 4094.
        EXPECT_EQ(FmtNtfsGet16(&s[c.Sector - 2]), 0xAA55u) << name;
        // When a cluster is larger than the 4096-byte index block, the block is counted in
        // 512-byte units, giving 8. A requested cluster of 0 takes the other branch and divides by
        // the size actually chosen.
        EXPECT_EQ(l.IndexRootBlockClusters, c.Cluster > 4096 ? 8 : 4096 / l.ClusterSize) << name;
        // Everything else stays zero.
        for (ULONG i = 0; i < c.Sector; ++i) {
            // Lists the bytes the checks above have covered. A new boot sector field needs its
            // range added here, or the zero check will report it.
            bool field = i < 0x0E || i == 0x15 || (i >= 0x28 && i < 0x50) || (i >= 0x1FE && i < 0x200) ||
                         i >= ULONG(c.Sector - 2);
            if (!field) {
                ASSERT_EQ(s[i], 0) << name << " byte " << i;
            }
        }
    }
}

TEST_F(NtfsLayout, BootSectorAndItsCopyOnTheSmallestVolume) {
    // Three sectors more than whole clusters, so the end of the rounded volume and the end of the
    // target differ, and each must hold a copy of the boot sector.
    MemoryTarget volume(5 * kMiB + 3 * 512);
    ASSERT_EQ(FmtNtfsWith(512, 0, MemoryTarget::Io, &volume, 5 * kMiB + 3 * 512, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(volume.Bytes.data(), volume.Bytes.data() + 5 * kMiB - 512, 512), 0);
    // Taken from the rounded size, 5 MiB / 512 - 1, so the three extra sectors do not count.
    EXPECT_EQ(FmtNtfsGet64(volume.Bytes.data() + 0x28), 10239u);
    // The tail past the rounded size is unused but for one more copy in its last sector.
    EXPECT_EQ(std::memcmp(volume.Bytes.data(), volume.Bytes.data() + volume.Bytes.size() - 512, 512), 0);
    // Covers the first two of the three extra sectors; the third holds the copy checked above.
    for (ULONGLONG i = 5 * kMiB; i < volume.Bytes.size() - 512; ++i)
        ASSERT_EQ(volume.Bytes[i], 0) << i;
}

} // namespace
