// exFAT writer: the worked 64 MiB layout byte for byte, the checkers, the refusals.
#include <cstring>

#include <gtest/gtest.h>

#include "exfat_layout.h"
#include "format_status.h"
#include "format_test_support.h"

using namespace fmttest;

namespace {

using ExfatFormat = EngineTest;

// Every expected number follows from 131072 sectors of 512 bytes and eight-sector clusters: the
// heap starts at 128 + 129 = 257, and (131072 - 257) / 8 rounds down to 16351 clusters. The
// numbers are literals rather than planner output, so a planner and a writer that drift together
// still fail here.
TEST_F(ExfatFormat, SixtyFourMiBVolumeMatchesTheWorkedLayout) {
    MemoryTarget volume(64 * kMiB);
    ASSERT_EQ(FmtExfat(512, 0, MemoryTarget::Io, &volume, 64 * kMiB, "TELLVANE"), STATUS_SUCCESS);
    // The short jump lands at 2 + 0x76 = 120, just past the last field of the boot sector.
    const uint8_t jump[3] = {0xEB, 0x76, 0x90};
    EXPECT_EQ(std::memcmp(volume.Bytes.data(), jump, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(volume.Bytes.data()) + 3, 8), "EXFAT   ");
    // The volume length is a 64-bit field; the low half is enough for 131072 sectors.
    EXPECT_EQ(volume.U32(72), 131072u);
    EXPECT_EQ(volume.U32(80), 128u);
    EXPECT_EQ(volume.U32(84), 129u);
    EXPECT_EQ(volume.U32(88), 257u);
    EXPECT_EQ(volume.U32(92), 16351u);
    // Clusters are numbered from 2: one for the bitmap and two for the up-case table put the root
    // in cluster 5.
    EXPECT_EQ(volume.U32(96), 5u);
    EXPECT_EQ(volume.U16(104), 0x0100);
    // Both sizes are stored as powers of two: 1 << 9 bytes per sector and 1 << 3 sectors per
    // cluster make 4096-byte clusters.
    EXPECT_EQ(volume.Bytes[108], 9);
    EXPECT_EQ(volume.Bytes[109], 3);
    EXPECT_EQ(volume.Bytes[110], 1);
    EXPECT_EQ(volume.Bytes[111], 0x80);
    EXPECT_EQ(volume.U16(510), 0xAA55);
    // The extended boot sectors end in a four-byte signature, unlike sector 0, which ends in a
    // two-byte one.
    for (int sector = 1; sector <= 8; ++sector) {
        EXPECT_EQ(volume.U32(sector * 512 + 508), 0xAA550000u) << sector;
    }
    // Sector 11 holds a single checksum repeated through all of its 128 words.
    uint32_t checksum = volume.U32(11 * 512);
    for (int i = 0; i < 512; i += 4) {
        EXPECT_EQ(volume.U32(11 * 512 + i), checksum);
    }
    // The backup boot region starts at sector 12 and must match the main one, checksum sector
    // included.
    EXPECT_EQ(std::memcmp(volume.Bytes.data(), volume.Bytes.data() + 12 * 512, 12 * 512), 0);
    // FAT: media entries, then bitmap (2), up-case (3, 4) and root (5).
    const uint32_t fat[] = {0xFFFFFFF8, 0xFFFFFFFF, 0xFFFFFFFF, 4, 0xFFFFFFFF, 0xFFFFFFFF, 0};
    // Only the up-case table takes more than one cluster, so entry 3 links to 4 and the others end
    // their chains. Entry 6 belongs to the first free cluster and must be 0.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(volume.U32(128 * 512 + 4 * i), fat[i]) << i;
    }
    uint64_t heap = 257 * 512;
    // Bit 0 of the bitmap stands for cluster 2, so clusters 2 to 5 in use give 0x0F.
    EXPECT_EQ(volume.Bytes[heap], 0x0F);
    EXPECT_EQ(volume.Bytes[heap + 1], 0);
    // The table's clusters 3 and 4 are adjacent, so one pass from heap + 4096 covers it.
    EXPECT_EQ(ExfatChecksum(0, volume.Bytes.data() + heap + 4096, EXFAT_UPCASE_BYTES), EXFAT_UPCASE_CHECKSUM);
    // Cluster 5 lies (5 - 2) clusters into the heap. The root's 32-byte entries follow in order:
    // label (0x83), bitmap (0x81), up-case table (0x82).
    uint64_t root = heap + 3 * 4096;
    EXPECT_EQ(volume.Bytes[root], 0x83);
    EXPECT_EQ(volume.Bytes[root + 1], 8);
    EXPECT_EQ(volume.U16(root + 2), u'T');
    // The UTF-16 name starts at byte 2 of the entry, which puts its eighth and last character at 2
    // + 7 * 2 = 16.
    EXPECT_EQ(volume.U16(root + 16), u'E');
    EXPECT_EQ(volume.Bytes[root + 32], 0x81);
    EXPECT_EQ(volume.U32(root + 32 + 20), 2u);
    // 2048 bytes hold 16384 bits, enough for the 16351 clusters.
    EXPECT_EQ(volume.U32(root + 32 + 24), 2048u);
    EXPECT_EQ(volume.Bytes[root + 64], 0x82);
    EXPECT_EQ(volume.U32(root + 64 + 4), EXFAT_UPCASE_CHECKSUM);
    EXPECT_EQ(volume.U32(root + 64 + 20), 3u);
    EXPECT_EQ(volume.U32(root + 64 + 24), EXFAT_UPCASE_BYTES);
}

TEST_F(ExfatFormat, UpcaseTableCarriesItsChecksum) {
    // The two spare bytes keep their 0xAA only if the builder stops exactly at the table's end.
    std::vector<UCHAR> table(EXFAT_UPCASE_BYTES + 2, 0xAA);
    ExfatBuildUpcase(table.data());
    EXPECT_EQ(ExfatChecksum(0, table.data(), EXFAT_UPCASE_BYTES), EXFAT_UPCASE_CHECKSUM);
    EXPECT_EQ(table[EXFAT_UPCASE_BYTES], 0xAA) << "written past the table";
    // Reads a little-endian 16-bit entry. The index equals the code point only up to the first
    // compressed run, so larger indexes need the skipped characters added.
    auto word = [&](ULONG index) { return ULONG(table[2 * index] | table[2 * index + 1] << 8); };
    EXPECT_EQ(word(0x61), 0x41u);
    EXPECT_EQ(word(0x80), 0x80u);
    // The first identity run of 500 or more, from U+0587 (after U+0586 -> U+0556).
    EXPECT_EQ(word(0x586), 0x556u);
    EXPECT_EQ(word(0x587), 0xFFFFu);
    // The marker 0xFFFF is followed by the number of characters skipped: 0x587 + 6134 = 0x1D7D,
    // the code point the next entry stands for.
    EXPECT_EQ(word(0x588), 6134u);
}

TEST_F(ExfatFormat, BootChecksumCoversTheSerialNumberAndSkipsTheFlags) {
    MemoryTarget volume(2 * kMiB);
    ASSERT_EQ(FmtExfat(512, 0, MemoryTarget::Io, &volume, 2 * kMiB, nullptr), STATUS_SUCCESS);
    // Feeds the 11 sectors one byte at a time, passing the running value back in, so that the
    // volume flags (106, 107) and the percent-in-use byte (112) can be left out. Those change
    // while a volume is in use, and the stored checksum must stay valid when they do.
    auto sum = [&](const std::vector<uint8_t> &bytes) {
        uint32_t checksum = 0;
        for (uint32_t i = 0; i < 11 * 512; ++i) {
            if (i != 106 && i != 107 && i != 112) {
                checksum = ExfatChecksum(checksum, bytes.data() + i, 1);
            }
        }
        return checksum;
    };
    EXPECT_EQ(sum(volume.Bytes), volume.U32(11 * 512));
    // Sector 23 is the backup region's checksum sector, 12 + 11.
    EXPECT_EQ(volume.U32(11 * 512), volume.U32(23 * 512));
    auto flagged = volume.Bytes;
    flagged[106] = 1;
    flagged[112] = 50;
    EXPECT_EQ(sum(flagged), sum(volume.Bytes));
    auto reserialed = volume.Bytes;
    // Byte 100 is the first of the serial number; flipping one bit there has to show in the sum.
    reserialed[100] ^= 1;
    EXPECT_NE(sum(reserialed), sum(volume.Bytes));
}

// ClusterSize 0 asks for the default. ExpectedClusterSize is compared only when the plan succeeds,
// so refusals carry 0.
struct ExfatPlanCase {
    const char *Name;
    ULONG SectorSize;
    ULONG ClusterSize;
    ULONGLONG Size;
    const char *Label;
    NTSTATUS Expected;
    ULONG ExpectedClusterSize;
};

TEST_F(ExfatFormat, ChecksAndDefaultClusterSizes) {
    // Each refusal keeps its other inputs valid so that one check is met at a time: 768 * 4096 is
    // a whole number of 768-byte sectors, and 512 TiB + 512 is still a sector multiple. With
    // 512-byte sectors the default is 8 sectors per cluster up to 256 MiB, 64 up to 32 GiB and 256
    // above.
    const ExfatPlanCase cases[] = {
        {"1 MiB accepted", 512, 0, 1 * kMiB, nullptr, STATUS_SUCCESS, 4096},
        {"one sector less", 512, 0, 1 * kMiB - 512, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"above 512 TiB", 512, 0, 0x2000000000000ull + 512, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"sector size 0", 0, 0, 64 * kMiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"not a sector multiple", 512, 0, 64 * kMiB + 1, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"11-character label", 512, 0, 64 * kMiB, "ELEVENCHARS", STATUS_SUCCESS, 4096},
        {"12-character label", 512, 0, 64 * kMiB, "TWELVECHARSX", STATUS_INVALID_VOLUME_LABEL, 0},
        {"256 MiB: 4 KiB", 512, 0, 256 * kMiB, nullptr, STATUS_SUCCESS, 4096},
        {"256 MiB + 512: 32 KiB", 512, 0, 256 * kMiB + 512, nullptr, STATUS_SUCCESS, 32768},
        {"32 GiB: 32 KiB", 512, 0, 32 * kGiB, nullptr, STATUS_SUCCESS, 32768},
        {"32 GiB + 512: 128 KiB", 512, 0, 32 * kGiB + 512, nullptr, STATUS_SUCCESS, 131072},
        {"4096-byte sectors: 32 KiB", 4096, 0, 64 * kMiB, nullptr, STATUS_SUCCESS, 32768},
        {"8192-byte sectors default", 8192, 0, 64 * kMiB, nullptr, STATUS_VOLMGR_DISK_SECTOR_SIZE_INVALID, 0},
        {"768-byte sectors default", 768, 0, 768 * 4096, nullptr, STATUS_DATATYPE_MISALIGNMENT_ERROR, 0},
        {"256-byte sectors", 256, 4096, 64 * kMiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"cluster above 32 MiB", 512, 64 * kMiB, 1 * kGiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"cluster not a power of two", 512, 3 * 512, 64 * kMiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"too many clusters", 512, 512, 2048 * kGiB + 512 * 1024, nullptr, STATUS_INVALID_PARAMETER, 0},
        // The heap offset would pass the volume's end, or the heap holds no root directory.
        {"32 MiB clusters on 1 MiB", 512, 32 * kMiB, 1 * kMiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"1 MiB clusters on 2 MiB", 512, 1 * kMiB, 2 * kMiB, nullptr, STATUS_INVALID_PARAMETER, 0},
        {"512-byte clusters on 1 MiB", 512, 512, 1 * kMiB, nullptr, STATUS_SUCCESS, 512},
    };
    for (const auto &c : cases) {
        ExfatLayout layout = {};
        EXPECT_EQ(ExfatPlan(c.SectorSize, c.ClusterSize, c.Size, c.Label, &layout), c.Expected) << c.Name;
        if (c.Expected == STATUS_SUCCESS) {
            EXPECT_EQ(layout.ClusterSize, c.ExpectedClusterSize) << c.Name;
            EXPECT_LT(layout.HeapOffset, layout.VolumeSectors) << c.Name;
            // Counting from 2, a root in cluster R needs at least R - 1 clusters in the heap: root
            // cluster 5 needs 4.
            EXPECT_GE(layout.ClusterCount, layout.RootCluster - 1) << c.Name;
        }
    }
}

TEST_F(ExfatFormat, CheckersAcceptTheVolumeAndReadTheLabelBack) {
    struct Case {
        const char *Name;
        USHORT SectorSize;
        ULONGLONG Size;
        const char *Label;
    } cases[] = {
        {"64 MiB", 512, 64 * kMiB, "TV DISK"},
        {"4096-byte sectors", 4096, 256 * kMiB, "BIG SECTORS"},
        {"no label", 512, 3 * kGiB, nullptr},
    };
    for (const auto &c : cases) {
        // The sparse file lets a 3 GiB volume be formatted without taking 3 GiB of disk.
        SparseImage image(c.Size);
        ASSERT_EQ(FmtExfat(c.SectorSize, 0, SparseImage::Io, &image, c.Size, c.Label), STATUS_SUCCESS) << c.Name;
        std::string report;
        EXPECT_TRUE(FsckExfatClean(image.Path(), &report)) << c.Name << report;
        // Planning again with the writer's inputs, cluster size 0 included, gives the numbers the
        // dump must show.
        ExfatLayout layout;
        ASSERT_EQ(ExfatPlan(c.SectorSize, 0, c.Size, c.Label, &layout), STATUS_SUCCESS);
        ToolResult dump = RunTool("dump.exfat", "'" + image.Path() + "'");
        EXPECT_EQ(dump.Exit, 0) << c.Name << dump.Output;
        // The closing newline makes the match exact: 128 is not found in a line that says 1280.
        // The field strings must equal the tool's own text, tabs included.
        auto has = [&](const std::string &field, unsigned long long value) {
            EXPECT_NE(dump.Output.find(field + std::to_string(value) + "\n"), std::string::npos)
                << c.Name << ": " << field << value << "\n"
                << dump.Output;
        };
        has("FAT Offset(sector offset): \t\t", 128);
        has("FAT Length(sectors): \t\t\t", layout.FatLength);
        has("Cluster Heap Offset (sector offset): \t", layout.HeapOffset);
        has("Cluster Count: \t\t\t\t", layout.ClusterCount);
        has("Root Cluster (cluster offset): \t\t", layout.RootCluster);
        has("Upcase table size: \t\t\t", EXFAT_UPCASE_BYTES);
        has("Bitmap size: \t\t\t\t", layout.BitmapBytes);
        // A null label has to read back as an empty one.
        std::string label = c.Label == nullptr ? "" : c.Label;
        EXPECT_NE(dump.Output.find("Volume label: \t\t\t\t" + label + "\n"), std::string::npos)
            << c.Name << dump.Output;
        // The volume is made of what the layout writes, not of its size.
        EXPECT_LT(image.AllocatedBytes(), 1 * kMiB) << c.Name;
    }
}

} // namespace
