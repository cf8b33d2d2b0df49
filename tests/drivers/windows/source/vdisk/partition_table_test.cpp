// Partition detection on synthetic sector 0 and GPT contents, over a fixed VHD in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "memory_io.h"
#include "vd_bytes.h"
#include "vd_partition.h"
#include "vd_vhd.h"

namespace {

// Each table row fills a zeroed 16 MiB disk with sector bytes, FixedVhd turns it into a fixed VHD,
// and MemoryFileOps serves that to VdParseHeaders, whose disk VdDetectPartition then examines. The
// expected offsets and lengths are bytes, while the helpers that write partition entries take
// 512-byte sectors. A separate test checks the geometry VdChsGeometry puts into a footer.
constexpr ULONGLONG kDisk = 16ull << 20;

// A fixed VHD of 16 MiB whose data the case fills in.
MemoryFile FixedVhd(const std::function<void(UCHAR *)> &fill) {
    MemoryFile f;
    // The data comes first and one 512-byte footer follows it. Zeroing matters because the fill
    // functions and the footer code set only the fields they need.
    f.Data.assign(kDisk + 512, 0);
    fill(f.Data.data());
    UCHAR *footer = &f.Data[kDisk];
    std::memcpy(footer, "conectix", 8);
    VdPutBe32(footer + 12, 0x00010000);
    VdPutBe32(footer + 60, 2);
    // Stores the disk size at offset 48 and the geometry at 56 to 59, so neither is written by
    // hand here.
    VdChsGeometry(footer, kDisk);
    // Any write during parsing or detection would fail, so both have to work by reading alone.
    f.ReadOnly = true;
    return f;
}

// Slot i is 0 to 3 and starts at 446 + 16 * i, so slot 1 is at 462. The status byte stays 0 unless
// a case sets it afterwards, and each call also writes the sector signature.
void MbrEntry(UCHAR *d, int i, UCHAR type, ULONG start, ULONG count) {
    UCHAR *e = d + 446 + 16 * i;
    e[4] = type;
    VdPutLe32(e + 8, start);
    VdPutLe32(e + 12, count);
    d[510] = 0x55, d[511] = 0xAA;
}

constexpr UCHAR kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                  0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr UCHAR kEfi[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                            0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
constexpr UCHAR kReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                                 0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};

// Writes a protective MBR entry covering sectors 1 to 32767 and a header in sector 1 whose entry
// array starts at sector 2. The header's checksum fields stay zero, and the valid GPT case still
// expects VD_OK.
void Gpt(UCHAR *d, ULONG entrySize, ULONG entries) {
    MbrEntry(d, 0, 0xEE, 1, (ULONG)(kDisk / 512 - 1));
    std::memcpy(d + 512, "EFI PART", 8);
    VdPutLe64(d + 512 + 72, 2);
    VdPutLe32(d + 512 + 80, entries);
    VdPutLe32(d + 512 + 84, entrySize);
}

// Byte 1024 is sector 2, matching the array start Gpt stores. The last sector is inclusive: 4096
// to 20479 is 16384 sectors.
void GptEntry(UCHAR *d, ULONG entrySize, int i, const UCHAR *type, ULONGLONG first, ULONGLONG last) {
    UCHAR *e = d + 1024 + (size_t)entrySize * i;
    std::memcpy(e, type, 16);
    VdPutLe64(e + 32, first);
    VdPutLe64(e + 40, last);
}

struct PartitionCase {
    const char *Name;
    std::function<void(UCHAR *)> Fill;
    ULONG Result;
    ULONG Kind;
    // An extended MBR entry adds two: one primary plus one extended expects 3.
    ULONG Count;
    // Counts table slots from 0, including empty or skipped ones.
    ULONG Index;
    ULONGLONG Offset;
    ULONGLONG Length;
};

// Rows expecting VD_DAMAGED carry zeros that are not compared. The disk has 32768 sectors, so
// mbr_outside_disk, ending at 2048 + 40000 = 42048, runs past it.
const PartitionCase kPartitionCases[] = {
    {"blank", [](UCHAR *) {}, VD_OK, VD_PARTITION_NONE, 0, 0, 0, kDisk},
    {"mbr_ntfs_at_2048", [](UCHAR *d) { MbrEntry(d, 0, 0x07, 2048, 8192); }, VD_OK, VD_PARTITION_MBR, 1, 0, 1 << 20,
     8192 * 512},
    {"mbr_second_entry", [](UCHAR *d) { MbrEntry(d, 1, 0x0C, 4096, 100); }, VD_OK, VD_PARTITION_MBR, 1, 1, 2 << 20,
     51200},
    {"mbr_primary_and_extended", [](UCHAR *d) { MbrEntry(d, 0, 0x07, 2048, 8192), MbrEntry(d, 1, 0x0F, 10240, 2048); },
     VD_OK, VD_PARTITION_MBR, 3, 0, 1 << 20, 8192 * 512},
    {"mbr_outside_disk", [](UCHAR *d) { MbrEntry(d, 0, 0x07, 2048, 40000); }, VD_DAMAGED, 0, 0, 0, 0, 0},
    {"mbr_bad_status_is_no_table", [](UCHAR *d) { MbrEntry(d, 0, 0x07, 2048, 8192), d[446] = 0x81; }, VD_OK,
     VD_PARTITION_NONE, 0, 0, 0, kDisk},
    {"ntfs_boot_sector", [](UCHAR *d) { std::memcpy(d + 3, "NTFS    ", 8), MbrEntry(d, 0, 0x07, 2048, 8192); }, VD_OK,
     VD_PARTITION_NONE, 0, 0, 0, kDisk},
    {"fat_with_256_byte_sectors_is_tested_as_mbr",
     [](UCHAR *d) {
         // The FAT label alone must not hide the table: with 256-byte sectors this is not taken
         // for a boot sector, and the MBR entry is used.
         std::memcpy(d + 54, "FAT16   ", 8), VdPutLe16(d + 11, 256), d[13] = 4, d[21] = 0xF8;
         MbrEntry(d, 0, 0x06, 2048, 8192);
     },
     VD_OK, VD_PARTITION_MBR, 1, 0, 1 << 20, 8192 * 512},
    {"gpt_efi_reserved_and_data",
     [](UCHAR *d) {
         // 128 entries of 128 bytes fill 32 sectors, 2 to 33, so the first partition can start at
         // 34.
         Gpt(d, 128, 128);
         GptEntry(d, 128, 0, kEfi, 34, 2047);
         GptEntry(d, 128, 1, kReserved, 2048, 4095);
         GptEntry(d, 128, 2, kBasicData, 4096, 20479);
     },
     VD_OK, VD_PARTITION_GPT, 1, 2, 2 << 20, 16384 * 512},
    {"gpt_entry_size_127", [](UCHAR *d) { Gpt(d, 127, 128); }, VD_DAMAGED, 0, 0, 0, 0, 0},
    {"gpt_entry_size_4097", [](UCHAR *d) { Gpt(d, 4097, 1); }, VD_DAMAGED, 0, 0, 0, 0, 0},
    {"gpt_1025_entries", [](UCHAR *d) { Gpt(d, 128, 1025); }, VD_DAMAGED, 0, 0, 0, 0, 0},
    {"gpt_last_below_first", [](UCHAR *d) { Gpt(d, 128, 4), GptEntry(d, 128, 0, kBasicData, 4096, 4000); }, VD_DAMAGED,
     0, 0, 0, 0, 0},
    {"gpt_missing_signature", [](UCHAR *d) { Gpt(d, 128, 4), d[512] = 'X'; }, VD_DAMAGED, 0, 0, 0, 0, 0},
};

TEST(PartitionTable, Detection) {
    for (const PartitionCase &c : kPartitionCases) {
        SCOPED_TRACE(c.Name);
        MemoryFile file = FixedVhd(c.Fill);
        VdIoOps io = MemoryFileOps(&file);
        VdDisk *disk = nullptr;
        ASSERT_EQ(VdParseHeaders(&io, &disk), VD_OK);
        VdPartitionInfo info;
        EXPECT_EQ(VdDetectPartition(disk, &info), c.Result);
        if (c.Result == VD_OK) {
            EXPECT_EQ(info.Kind, c.Kind);
            EXPECT_EQ(info.DataPartitions, c.Count);
            EXPECT_EQ(info.Index, c.Index);
            EXPECT_EQ(info.Offset, c.Offset);
            EXPECT_EQ(info.Length, c.Length);
        }
        // The comparisons above do not end the test on failure, so the disk is freed for each row
        // that parsed.
        VdFree(disk);
    }
}

TEST(Vhd, ChsGeometry) {
    struct {
        ULONGLONG Size;
        USHORT Cylinders;
        UCHAR Heads, Sectors;
    } rows[] = {{2ull << 30, 4161, 16, 63},
                {64ull << 20, 963, 8, 17},
                {8ull << 20, 240, 4, 17},
                {127ull << 30, 65278, 16, 255}};
    for (auto &row : rows) {
        UCHAR footer[512] = {};
        std::memcpy(footer, "conectix", 8);
        VdChsGeometry(footer, row.Size);
        EXPECT_EQ(VdBe16(footer + 56), row.Cylinders) << row.Size;
        EXPECT_EQ(footer[58], row.Heads) << row.Size;
        EXPECT_EQ(footer[59], row.Sectors) << row.Size;
        EXPECT_EQ(VdBe64(footer + 48), row.Size);
        EXPECT_TRUE(VdCheckVhdFooter(footer));
    }
}

} // namespace
