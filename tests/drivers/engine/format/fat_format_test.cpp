// FAT12/16/32 writer: the layouts byte for byte, the checkers' verdicts, the edge cases.
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "fat_format.h"
#include "fat_layout.h"
#include "format_status.h"
#include "format_test_support.h"

using namespace fmttest;

namespace {

// Returns exactly length bytes, padding spaces and NULs included, so comparisons cover the padding
// too. The range must lie inside the target, as nothing here checks it.
std::string Text(const MemoryTarget &target, uint64_t at, size_t length) {
    return std::string(reinterpret_cast<const char *>(target.Bytes.data() + at), length);
}

using FatFormat = EngineTest;

// The boot sector fields are checked against literals, except for the FAT size, which comes from
// planning the same request again. The order on disk is one reserved sector, one FAT, then the
// fixed root directory.
TEST_F(FatFormat, Fat16BootSectorFatAndLabelAreLaidOutAsSpecified) {
    MemoryTarget volume(64 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT16, 512, 0, MemoryTarget::Io, &volume, 64 * kMiB, "RAMDISK"), STATUS_SUCCESS);
    FatLayout layout;
    ASSERT_EQ(FatPlan16(512, 0, 64 * kMiB, "RAMDISK", &layout), STATUS_SUCCESS);

    // The jump lands at 2 + 0x3C = 62, right after the file system type string at 54.
    const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
    EXPECT_EQ(std::memcmp(volume.Bytes.data(), jump, 3), 0);
    EXPECT_EQ(Text(volume, 3, 8), "MSWIN4.1");
    EXPECT_EQ(volume.U16(11), 512);
    EXPECT_EQ(volume.Bytes[13], 2);
    EXPECT_EQ(volume.U16(14), 1);
    EXPECT_EQ(volume.Bytes[16], 1);
    EXPECT_EQ(volume.U16(17), 512);
    // 131072 sectors do not fit in the 16-bit count, so it stays 0 and the 32-bit count at 32
    // holds the size.
    EXPECT_EQ(volume.U16(19), 0);
    EXPECT_EQ(volume.Bytes[21], 0xF8);
    EXPECT_EQ(volume.U16(22), layout.FatSectors);
    EXPECT_EQ(volume.U16(24), 32);
    EXPECT_EQ(volume.U16(26), 2);
    EXPECT_EQ(volume.U32(32), 131072u);
    EXPECT_EQ(volume.Bytes[38], 0x29);
    EXPECT_EQ(volume.U32(39), 0x12345678u);
    EXPECT_EQ(Text(volume, 43, 11), "RAMDISK    ");
    EXPECT_EQ(Text(volume, 54, 8), "FAT16   ");
    EXPECT_EQ(volume.U16(510), 0xAA55);
    // 64 MiB: the FAT must hold every cluster the data area leaves.
    EXPECT_EQ(layout.FatBits, 16);
    // A FAT16 entry takes two bytes, and two entries are needed beyond the clusters because
    // numbering starts at 2.
    EXPECT_GE(uint64_t(layout.FatSectors) * 512 / 2, layout.ClusterCount + 2ull);
    // Entries 0 (0xFFF8, with the media byte) and 1 (0xFFFF) read as one little-endian word.
    EXPECT_EQ(volume.U32(512), 0xFFFFFFF8u);
    uint64_t root = uint64_t(1 + layout.FatSectors) * 512;
    EXPECT_EQ(Text(volume, root, 11), "RAMDISK    ");
    // Attribute 0x08 marks the entry as the volume label. The loop then requires the rest of the
    // entry, times and first cluster included, to be zero.
    EXPECT_EQ(volume.Bytes[root + 11], 0x08);
    for (int i = 12; i < 32; ++i) {
        EXPECT_EQ(volume.Bytes[root + i], 0) << i;
    }
}

TEST_F(FatFormat, Fat32BootSectorFsInfoFatsAndLabel) {
    MemoryTarget volume(64 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT32, 512, 0, MemoryTarget::Io, &volume, 64 * kMiB, "ELEVENCHARS"), STATUS_SUCCESS);
    FatLayout layout;
    ASSERT_TRUE(FatPlan32(512, 0, 64 * kMiB, "ELEVENCHARS", &layout));
    // The same checks run on sector 0 and on its backup in sector 6, so the two copies cannot
    // drift apart unnoticed.
    for (uint64_t boot : {0ull, 6ull * 512}) {
        const uint8_t jump[3] = {0xEB, 0x58, 0x90};
        EXPECT_EQ(std::memcmp(volume.Bytes.data() + boot, jump, 3), 0);
        EXPECT_EQ(Text(volume, boot + 3, 8), "MSWIN4.1");
        EXPECT_EQ(volume.U16(boot + 11), 512);
        EXPECT_EQ(volume.Bytes[boot + 13], 1);
        EXPECT_EQ(volume.U16(boot + 14), 32);
        EXPECT_EQ(volume.Bytes[boot + 16], 2);
        // A FAT32 root is an ordinary cluster chain, so the fixed root entry count is 0 and the
        // field at 44 names its first cluster, 2.
        EXPECT_EQ(volume.U16(boot + 17), 0);
        EXPECT_EQ(volume.Bytes[boot + 21], 0xF8);
        EXPECT_EQ(volume.U16(boot + 24), 32);
        EXPECT_EQ(volume.U16(boot + 26), 2);
        EXPECT_EQ(volume.U32(boot + 32), 131072u);
        EXPECT_EQ(volume.U32(boot + 36), layout.FatSectors);
        EXPECT_EQ(volume.U32(boot + 44), 2u);
        EXPECT_EQ(volume.U16(boot + 48), 1);
        EXPECT_EQ(volume.U16(boot + 50), 6);
        EXPECT_EQ(volume.Bytes[boot + 64], 0x80);
        EXPECT_EQ(volume.Bytes[boot + 66], 0x29);
        EXPECT_EQ(Text(volume, boot + 71, 11), "ELEVENCHARS");
        EXPECT_EQ(Text(volume, boot + 82, 8), "FAT32   ");
        EXPECT_EQ(volume.U16(boot + 510), 0xAA55);
    }
    // The FSInfo sector sits right after each boot sector, at 1 and at 7.
    for (uint64_t info : {512ull, 7ull * 512}) {
        EXPECT_EQ(volume.U32(info), 0x41615252u);
        EXPECT_EQ(volume.U32(info + 484), 0x61417272u);
        // The root directory takes one cluster, so all but one are free and the search for a free
        // one starts at cluster 3.
        EXPECT_EQ(volume.U32(info + 488), layout.ClusterCount - 1);
        EXPECT_EQ(volume.U32(info + 492), 3u);
        EXPECT_EQ(volume.U32(info + 508), 0xAA550000u);
    }
    // Both FATs must start alike: the media entry, the reserved entry 1, and an end mark for the
    // one-cluster root chain in entry 2.
    for (uint64_t fat : {32ull, 32ull + layout.FatSectors}) {
        EXPECT_EQ(volume.U32(fat * 512), 0x0FFFFFF8u);
        EXPECT_EQ(volume.U32(fat * 512 + 4), 0x0FFFFFFFu);
        EXPECT_EQ(volume.U32(fat * 512 + 8), 0x0FFFFFFFu);
    }
    // Cluster 2 is the first of the data area, which follows 32 reserved sectors and two FATs.
    uint64_t root = uint64_t(32 + 2 * layout.FatSectors) * 512;
    EXPECT_EQ(Text(volume, root, 11), "ELEVENCHARS");
    EXPECT_EQ(volume.Bytes[root + 11], 0x08);
}

// Covers both forms of no label, a null pointer for FAT32 and an empty string for FAT16. Either
// way the boot sector says "NO NAME" and the root directory gets no label entry.
TEST_F(FatFormat, EmptyLabelWritesNoEntryAndNoNameInTheFat32BootSector) {
    MemoryTarget fat32(64 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT32, 512, 0, MemoryTarget::Io, &fat32, 64 * kMiB, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Text(fat32, 71, 11), "NO NAME    ");
    FatLayout layout;
    ASSERT_TRUE(FatPlan32(512, 0, 64 * kMiB, nullptr, &layout));
    // A first byte of 0 marks the end of a directory, so the root reads as empty.
    EXPECT_EQ(fat32.Bytes[uint64_t(FatFirstRootSector(layout)) * 512], 0);

    MemoryTarget fat16(8 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT16, 512, 0, MemoryTarget::Io, &fat16, 8 * kMiB, ""), STATUS_SUCCESS);
    EXPECT_EQ(Text(fat16, 43, 11), "NO NAME    ");
    ASSERT_EQ(FatPlan16(512, 0, 8 * kMiB, "", &layout), STATUS_SUCCESS);
    EXPECT_EQ(fat16.Bytes[uint64_t(FatFirstRootSector(layout)) * 512], 0);
}

// Code is the file system asked for, and ClusterSize 0 asks for the default.
struct RefusalCase {
    const char *Name;
    ULONG Code;
    USHORT SectorSize;
    ULONG ClusterSize;
    ULONGLONG Length;
    const char *Label;
    NTSTATUS Expected;
};

TEST_F(FatFormat, RequestsThatCannotBeMetAreRefusedBeforeAnythingIsWritten) {
    // Some limits worked out: 128 KiB clusters are 256 sectors, too many for the one-byte field in
    // the boot sector. 34 sectors are used up by one reserved sector, one FAT sector and 32 root
    // directory sectors. 2 GiB in 512-byte clusters is about 4 million clusters, far beyond 16-bit
    // entries.
    const RefusalCase cases[] = {
        {"sector size 0", FMT_FS_FAT16, 0, 0, 8 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"below 1536 bytes", FMT_FS_FAT16, 512, 0, 1024, nullptr, STATUS_INVALID_PARAMETER},
        {"FAT16 above 2 GiB", FMT_FS_FAT16, 512, 0, 2 * kGiB + 512, nullptr, STATUS_INVALID_PARAMETER},
        {"not a sector multiple", FMT_FS_FAT16, 512, 0, 8 * kMiB + 100, nullptr, STATUS_INVALID_PARAMETER},
        {"12-character label", FMT_FS_FAT16, 512, 0, 8 * kMiB, "TWELVECHARSX", STATUS_INVALID_PARAMETER},
        {"FAT32 12-character label", FMT_FS_FAT32, 512, 0, 64 * kMiB, "TWELVECHARSX", STATUS_INVALID_PARAMETER},
        {"default with 4096-byte sectors", FMT_FS_FAT16, 4096, 0, 8 * kMiB, nullptr,
         STATUS_VOLMGR_DISK_SECTOR_SIZE_INVALID},
        {"default with 256-byte sectors", FMT_FS_FAT16, 256, 0, 8 * kMiB, nullptr, STATUS_DATATYPE_MISALIGNMENT_ERROR},
        {"explicit 256-byte sectors", FMT_FS_FAT16, 256, 512, 8 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"cluster not a sector multiple", FMT_FS_FAT16, 512, 768, 8 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"256 sectors per cluster", FMT_FS_FAT16, 512, 128 * 1024, 8 * kMiB, nullptr, STATUS_INVALID_PARAMETER},
        {"33 sectors", FMT_FS_FAT16, 512, 0, 33 * 512, nullptr, STATUS_INVALID_PARAMETER},
        {"34 sectors leave no cluster", FMT_FS_FAT16, 512, 0, 34 * 512, nullptr, STATUS_INVALID_PARAMETER},
        {"FAT32 3 GiB, 4096-byte sectors, default", FMT_FS_FAT32, 4096, 0, 3 * kGiB, nullptr, STATUS_INVALID_PARAMETER},
        {"FAT16 too many clusters for its FAT", FMT_FS_FAT16, 512, 512, 2 * kGiB, nullptr, STATUS_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // The target has no storage at all, and the write count must still be 0 after the call, so
        // a refusal has to come before the first write.
        MemoryTarget volume(0);
        EXPECT_EQ(FmtFat(c.Code, c.SectorSize, c.ClusterSize, MemoryTarget::Io, &volume, c.Length, c.Label), c.Expected)
            << c.Name;
        EXPECT_EQ(volume.Writes, 0u) << c.Name;
    }
}

// 32 MiB is 65536 sectors. With 32 of them reserved, at most 65504 clusters of one sector remain,
// fewer than the 65525 where FAT32 begins, so FAT16 is the only fit.
TEST_F(FatFormat, Fat32RequestOnA32MiBRangeBecomesFat16) {
    SparseImage image(32 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT32, 512, 0, SparseImage::Io, &image, 32 * kMiB, "SMALL"), STATUS_SUCCESS);
    auto boot = image.Read(0, 512);
    // The FAT16 type string sits at 54; a FAT32 boot sector has its own at 82.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(boot.data()) + 54, 8), "FAT16   ");
    std::string report;
    EXPECT_TRUE(FsckFatClean(image.Path(), &report)) << report;
}

// A FAT32 pass whose n-th write fails: the failure is reported and nothing of the pass is
// left behind, whichever write it was.
TEST_F(FatFormat, FailedFat32PassIsWipedAndReported) {
    // A clean run counts the writes, so the failing ones can be picked from the end without
    // knowing the writer's order.
    MemoryTarget probe(64 * kMiB);
    ASSERT_EQ(FmtFat(FMT_FS_FAT32, 512, 0, MemoryTarget::Io, &probe, 64 * kMiB, "LABEL"), STATUS_SUCCESS);
    unsigned writes = probe.Writes;
    // More than 7 writes keep writes - 6 at 2 or above, so it neither wraps nor repeats write 1.
    ASSERT_GT(writes, 7u);
    // Failing the last write is the hardest case, since all the earlier ones have already reached
    // the volume and must be undone.
    for (unsigned failing : {1u, writes - 6, writes - 4, writes - 2, writes}) {
        MemoryTarget volume(64 * kMiB);
        volume.FailAtWrite = failing;
        EXPECT_EQ(FmtFat(FMT_FS_FAT32, 512, 0, MemoryTarget::Io, &volume, 64 * kMiB, "LABEL"), STATUS_DEVICE_DATA_ERROR)
            << "failing write " << failing;
        // Every write of the pass lies in the reserved area, the FATs and the root cluster.
        FatLayout layout;
        ASSERT_TRUE(FatPlan32(512, 0, 64 * kMiB, "LABEL", &layout));
        // The area ends after the root directory's first cluster, the furthest point the pass
        // writes to.
        uint64_t area = uint64_t(FatFirstRootSector(layout) + layout.SectorsPerCluster) * 512;
        // Counting the zero bytes and comparing with the area's size shows that each byte of it is
        // zero.
        EXPECT_EQ(std::count(volume.Bytes.begin(), volume.Bytes.begin() + area, 0), ptrdiff_t(area))
            << "failing write " << failing;
    }
}

// The FAT16 code also yields FAT12, because the cluster count decides the type: 2 MiB is 4096
// sectors, and less the 33 for the boot sector and root directory it stays under the 4085 clusters
// where FAT16 starts.
TEST_F(FatFormat, LabelAndGeometryReadBackWithMtools) {
    struct Case {
        const char *Name;
        ULONG Code;
        ULONGLONG Length;
        const char *FatType;
        int SectorsPerCluster;
    } cases[] = {
        {"FAT12 2 MiB", FMT_FS_FAT16, 2 * kMiB, "FAT12", 1},
        {"FAT16 100 MiB", FMT_FS_FAT16, 100 * kMiB, "FAT16", 4},
        {"FAT32 300 MiB", FMT_FS_FAT32, 300 * kMiB, "FAT32", 8},
    };
    for (const auto &c : cases) {
        SparseImage image(c.Length);
        ASSERT_EQ(FmtFat(c.Code, 512, 0, SparseImage::Io, &image, c.Length, "TV DISK"), STATUS_SUCCESS) << c.Name;
        // The "::" names the image given with -i as the drive to look at.
        ToolResult info = RunTool("minfo", "-i '" + image.Path() + "' ::");
        EXPECT_EQ(info.Exit, 0) << c.Name << info.Output;
        EXPECT_NE(info.Output.find("cluster size: " + std::to_string(c.SectorsPerCluster) + " sectors"),
                  std::string::npos)
            << c.Name << info.Output;
        EXPECT_NE(info.Output.find(c.FatType), std::string::npos) << c.Name << info.Output;
        ToolResult dir = RunTool("mdir", "-i '" + image.Path() + "' ::");
        EXPECT_EQ(dir.Exit, 0) << c.Name << dir.Output;
        // The space inside the label has to survive the trip through the directory entry.
        EXPECT_NE(dir.Output.find("Volume in drive : is TV DISK"), std::string::npos) << c.Name << dir.Output;
        std::string report;
        EXPECT_TRUE(FsckFatClean(image.Path(), &report)) << c.Name << report;
    }
}

} // namespace
