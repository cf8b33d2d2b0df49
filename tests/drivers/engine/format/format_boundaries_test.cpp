// One table of sizes and cluster exponents around every boundary of the FAT and exFAT
// layouts; each volume made is checked by the outside checker, which also reports the
// FAT type and cluster count it derives on its own.
#include <gtest/gtest.h>

#include "exfat_layout.h"
#include "fat_format.h"
#include "fat_layout.h"
#include "format_status.h"
#include "format_test_support.h"

using namespace fmttest;

namespace {

constexpr ULONGLONG KiB = 1ull << 10;

// The value only has to differ from the FAT codes: Format and the test loop branch on it, and it
// is not passed on to a writer.
#define FMT_FS_EXFAT 4

// The cluster size goes in as a power-of-two exponent and is expected back in bytes: exponent 12
// must give 4096. ClusterSize and FatBits are not looked at for refusals.
struct BoundaryCase {
    const char *Name;
    ULONG Code;
    USHORT SectorSize;
    ULONG ClusterExponent; // 0: default
    ULONGLONG Length;
    NTSTATUS Expected;
    int FatBits; // 0 for exFAT and refusals
    ULONG ClusterSize;
};

// The FAT12 limit in numbers: 4129 sectors less 33 and a 12-sector FAT leave 4084 clusters, the
// FAT12 maximum. One sector more would leave 4085, so the FAT grows instead. At 4134 a 16-sector
// FAT leaves 4085, the first FAT16 count. For FAT32, 66581 sectors less 32 and two 512-sector FATs
// leave 65525 clusters; with one sector less the request becomes FAT16.
const BoundaryCase Cases[] = {
    {"smallest FAT volume: 35 sectors", FMT_FS_FAT16, 512, 0, 35 * 512, STATUS_SUCCESS, 12, 512},
    {"34 sectors leave no cluster", FMT_FS_FAT16, 512, 0, 34 * 512, STATUS_INVALID_PARAMETER, 0, 0},
    {"last FAT12 count, 4084 clusters", FMT_FS_FAT16, 512, 0, 4129 * 512, STATUS_SUCCESS, 12, 512},
    {"FAT12 with a grown FAT", FMT_FS_FAT16, 512, 0, 4130 * 512, STATUS_SUCCESS, 12, 512},
    {"FAT12 below the FAT16 start", FMT_FS_FAT16, 512, 0, 4133 * 512, STATUS_SUCCESS, 12, 512},
    {"first FAT16 count, 4085 clusters", FMT_FS_FAT16, 512, 0, 4134 * 512, STATUS_SUCCESS, 16, 512},
    {"FAT16 32 MiB", FMT_FS_FAT16, 512, 0, 32 * kMiB, STATUS_SUCCESS, 16, 512},
    {"FAT16 32 MiB + 512", FMT_FS_FAT16, 512, 0, 32 * kMiB + 512, STATUS_SUCCESS, 16, 1024},
    {"FAT16 64 MiB", FMT_FS_FAT16, 512, 0, 64 * kMiB, STATUS_SUCCESS, 16, 1024},
    {"FAT16 64 MiB + 512", FMT_FS_FAT16, 512, 0, 64 * kMiB + 512, STATUS_SUCCESS, 16, 2048},
    {"FAT16 2 GiB, count capped at 65524", FMT_FS_FAT16, 512, 0, 2 * kGiB, STATUS_SUCCESS, 16, 32 * KiB},
    {"FAT16 2 GiB + 512", FMT_FS_FAT16, 512, 0, 2 * kGiB + 512, STATUS_INVALID_PARAMETER, 0, 0},
    {"FAT16 exponent 8", FMT_FS_FAT16, 512, 8, 64 * kMiB, STATUS_INVALID_PARAMETER, 0, 0},
    {"FAT16 64 KiB clusters", FMT_FS_FAT16, 512, 16, 2 * kGiB, STATUS_SUCCESS, 16, 64 * KiB},
    {"FAT16 4096-byte sectors", FMT_FS_FAT16, 4096, 12, 64 * kMiB, STATUS_SUCCESS, 16, 4096},
    {"FAT12 4096-byte sectors", FMT_FS_FAT16, 4096, 13, 16 * kMiB, STATUS_SUCCESS, 12, 8192},
    {"FAT32 32 MiB falls back to FAT16", FMT_FS_FAT32, 512, 0, 32 * kMiB, STATUS_SUCCESS, 16, 512},
    {"FAT32 below its first count", FMT_FS_FAT32, 512, 0, 66580 * 512, STATUS_SUCCESS, 16, 1024},
    {"FAT32 first count, 65525 clusters", FMT_FS_FAT32, 512, 0, 66581 * 512, STATUS_SUCCESS, 32, 512},
    {"FAT32 64 MiB", FMT_FS_FAT32, 512, 0, 64 * kMiB, STATUS_SUCCESS, 32, 512},
    {"FAT32 64 MiB + 512 falls back to FAT16", FMT_FS_FAT32, 512, 0, 64 * kMiB + 512, STATUS_SUCCESS, 16, 2048},
    {"FAT32 2 GiB", FMT_FS_FAT32, 512, 0, 2 * kGiB, STATUS_SUCCESS, 32, 4 * KiB},
    {"FAT32 2 GiB + 512", FMT_FS_FAT32, 512, 0, 2 * kGiB + 512, STATUS_SUCCESS, 32, 4 * KiB},
    {"FAT32 8 GiB + 512", FMT_FS_FAT32, 512, 0, 8 * kGiB + 512, STATUS_SUCCESS, 32, 8 * KiB},
    {"FAT32 16 GiB + 512", FMT_FS_FAT32, 512, 0, 16 * kGiB + 512, STATUS_SUCCESS, 32, 16 * KiB},
    {"FAT32 4096-byte sectors", FMT_FS_FAT32, 4096, 15, 4 * kGiB, STATUS_SUCCESS, 32, 32 * KiB},
    {"FAT32 3 GiB, 4096-byte sectors, default", FMT_FS_FAT32, 4096, 0, 3 * kGiB, STATUS_INVALID_PARAMETER, 0, 0},
    {"FAT32 2 TiB", FMT_FS_FAT32, 512, 0, 2 * kTiB, STATUS_SUCCESS, 32, 16 * KiB},
    {"FAT32 above 2 TiB", FMT_FS_FAT32, 512, 0, 2 * kTiB + 512, STATUS_INVALID_PARAMETER, 0, 0},
    {"exFAT 1 MiB", FMT_FS_EXFAT, 512, 0, 1 * kMiB, STATUS_SUCCESS, 0, 4 * KiB},
    {"exFAT 1 MiB - 512", FMT_FS_EXFAT, 512, 0, 1 * kMiB - 512, STATUS_INVALID_PARAMETER, 0, 0},
    {"exFAT 256 MiB", FMT_FS_EXFAT, 512, 0, 256 * kMiB, STATUS_SUCCESS, 0, 4 * KiB},
    {"exFAT 256 MiB + 512", FMT_FS_EXFAT, 512, 0, 256 * kMiB + 512, STATUS_SUCCESS, 0, 32 * KiB},
    {"exFAT 2 GiB + 512", FMT_FS_EXFAT, 512, 0, 2 * kGiB + 512, STATUS_SUCCESS, 0, 32 * KiB},
    {"exFAT 32 GiB + 512", FMT_FS_EXFAT, 512, 0, 32 * kGiB + 512, STATUS_SUCCESS, 0, 128 * KiB},
    {"exFAT 4096-byte sectors", FMT_FS_EXFAT, 4096, 0, 64 * kMiB, STATUS_SUCCESS, 0, 32 * KiB},
    {"exFAT 32 MiB clusters", FMT_FS_EXFAT, 512, 25, 1 * kGiB, STATUS_SUCCESS, 0, 32 * kMiB},
    {"exFAT heap past the volume", FMT_FS_EXFAT, 512, 25, 1 * kMiB, STATUS_INVALID_PARAMETER, 0, 0},
    {"exFAT 2 TiB", FMT_FS_EXFAT, 512, 0, 2 * kTiB, STATUS_SUCCESS, 0, 128 * KiB},
};

// Exponent 0 has to be passed on as cluster size 0, the request for a default, and not as 1 << 0 =
// 1 byte. Exponents must stay below 32 for the shift.
NTSTATUS Format(const BoundaryCase &c, SparseImage &image) {
    ULONG cluster = c.ClusterExponent == 0 ? 0 : 1u << c.ClusterExponent;
    if (c.Code == FMT_FS_EXFAT) {
        return FmtExfat(c.SectorSize, cluster, SparseImage::Io, &image, c.Length, "EDGE");
    }
    return FmtFat(c.Code, c.SectorSize, cluster, SparseImage::Io, &image, c.Length, "EDGE");
}

using FormatBoundaries = EngineTest;

TEST_F(FormatBoundaries, SizesAndClusterExponentsAroundEveryLimit) {
    for (const auto &c : Cases) {
        // A fresh sparse image for each case keeps the 2 TiB volumes affordable and makes the
        // allocation check below start from nothing.
        SparseImage image(c.Length);
        // A wrong status ends the whole test here, since the checks that follow would be reading a
        // volume of the wrong kind.
        ASSERT_EQ(Format(c, image), c.Expected) << c.Name;
        if (c.Expected != STATUS_SUCCESS) {
            EXPECT_EQ(image.AllocatedBytes(), 0u) << c.Name << ": a refusal writes nothing";
            continue;
        }
        std::string report;
        if (c.Code == FMT_FS_EXFAT) {
            EXPECT_TRUE(FsckExfatClean(image.Path(), &report)) << c.Name << report;
            auto boot = image.Read(0, 512);
            // exFAT stores two exponents, and their sum gives the cluster size: 9 + 3 = 12 makes
            // 4096 bytes.
            EXPECT_EQ(1ull << (boot[108] + boot[109]), c.ClusterSize) << c.Name;
            continue;
        }
        EXPECT_TRUE(FsckFatClean(image.Path(), &report)) << c.Name << report;
        auto boot = image.Read(0, 512);
        // FAT stores the sector size as a little-endian word at 11 and the sectors per cluster at
        // 13: 512 * 128 gives the 64 KiB clusters.
        ULONG clusterSize = ULONG(boot[11] | boot[12] << 8) * boot[13];
        EXPECT_EQ(clusterSize, c.ClusterSize) << c.Name;
        // The checker derives the FAT type from the cluster count itself.
        std::string bits = std::to_string(c.FatBits) + " bit entries";
        // The type is looked up in the checker's report and not in the boot sector's type string,
        // which the writer could fill in wrongly without changing how the volume is read.
        EXPECT_NE(report.find(bits), std::string::npos) << c.Name << ": expected " << bits << "\n" << report;
    }
}

} // namespace
