// Damaged or unsupported images, made by patching files qemu-img wrote: each is refused with its
// result code, problem code and status, and nothing is written to the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "crc32c.h"
#include "fixtures.h"
#include "host_file_io.h"
#include "vd_bytes.h"
#include "vd_context.h"
#include "vd_vhd.h"

namespace {

using Patch = std::function<void(Bytes &)>;

// --- VHD ---

void ResealFooter(UCHAR *footer) {
    // The 64 is the offset of the checksum field, which the VHD format leaves out of its own sum.
    VdPutBe32(footer + 64, VdVhdChecksum(footer, 512, 64));
}

// Applies change to every footer copy (offset 0 of a dynamic disk, and the last sector).
Patch Footers(std::function<void(UCHAR *)> change, bool reseal = true) {
    // Captures by value, because the patch is stored in the static case table and runs long after
    // the arguments are gone.
    return [=](Bytes &b) {
        for (size_t at : {size_t(0), b.size() - 512}) {
            // A fixed disk has no footer copy at offset 0, so the cookie test keeps the patch from
            // altering guest data there.
            if (std::memcmp(&b[at], "conectix", 8) != 0)
                continue;
            change(&b[at]);
            if (reseal)
                ResealFooter(&b[at]);
        }
    };
}

// Byte 16 of the trailing footer holds the big-endian file offset of the dynamic header. This
// suits dynamic disks only, as a fixed disk has no such header.
UCHAR *DynamicHeader(Bytes &b) {
    return &b[VdBe64(&b[b.size() - 512 + 16])];
}

Patch Header(std::function<void(UCHAR *)> change, bool reseal = true) {
    return [=](Bytes &b) {
        UCHAR *h = DynamicHeader(b);
        change(h);
        if (reseal)
            VdPutBe32(h + 36, VdVhdChecksum(h, 1024, 36));
    };
}

// Sets the first allocated BAT entry.
Patch VhdBatEntry(ULONG value) {
    // Entries are big-endian sector numbers, and 0xFFFFFFFF marks a block that was never
    // allocated. The value 1 therefore points at byte 512. The scan has no upper bound, so the
    // image must have at least one allocated block. The BAT carries no checksum, so nothing is
    // resealed.
    return [=](Bytes &b) {
        UCHAR *bat = &b[VdBe64(DynamicHeader(b) + 16)];
        for (ULONG i = 0;; i++)
            if (VdBe32(bat + 4 * i) != 0xFFFFFFFFu) {
                VdPutBe32(bat + 4 * i, value);
                return;
            }
    };
}

// --- VHDX ---

UCHAR *VhdxHeader(Bytes &b, bool current) {
    // Two headers are kept, and the one with the higher sequence number at byte 8 is current. With
    // sequences 5 and 6, current = true gives h2 and false gives h1; on a tie h1 counts as
    // current.
    UCHAR *h1 = &b[64 * 1024], *h2 = &b[128 * 1024];
    bool secondCurrent = VdLe64(h2 + 8) > VdLe64(h1 + 8);
    return (secondCurrent == current) ? h2 : h1;
}

void ResealHeader(UCHAR *h) {
    // CRC-32C over the 4 KiB header, with 4 as the offset of the checksum field itself.
    VdPutLe32(h + 4, VdCrc32cOfStructure(h, 4096, 4));
}

Patch VhdxHeaderPatch(bool current, std::function<void(UCHAR *, ULONGLONG)> change) {
    return [=](Bytes &b) {
        // Read before the change, so a patch to the stale header can place itself relative to the
        // current one: s + 1 makes the stale header win, s - 1 leaves it stale. Resealing comes
        // last, so the reader judges the new fields and not a bad checksum.
        ULONGLONG currentSequence = VdLe64(VhdxHeader(b, true) + 8);
        UCHAR *h = VhdxHeader(b, current);
        change(h, currentSequence);
        ResealHeader(h);
    };
}

void SetLogGuid(UCHAR *h) {
    // A log GUID other than zero says the log may hold entries that must be replayed before the
    // image can be used; the byte value itself does not matter.
    std::memset(h + 48, 0x5A, 16);
}

// The metadata region's offset from the first region table.
size_t MetadataOffset(Bytes &b) {
    // Only the first four GUID bytes are compared, in their on-disk order. Region entries are 32
    // bytes each after a 16-byte table header, and the file offset sits at byte 16 of the entry.
    static const UCHAR guid[4] = {0x06, 0xA2, 0x7C, 0x8B};
    const UCHAR *t = &b[192 * 1024];
    for (ULONG i = 0; i < VdLe32(t + 8); i++)
        if (std::memcmp(t + 16 + 32 * i, guid, 4) == 0)
            return VdLe64(t + 16 + 32 * i + 16);
    return 0;
}

// The value of the metadata item whose GUID begins with the given four bytes.
UCHAR *MetadataValue(Bytes &b, ULONG guidStart) {
    // Item offsets are relative to the start of the metadata region, not to the file, so region is
    // added to the value found in the 32-byte entry. The result is null when no item matches.
    size_t region = MetadataOffset(b);
    const UCHAR *t = &b[region];
    for (ULONG i = 0; i < VdLe16(t + 10); i++)
        if (VdLe32(t + 32 + 32 * i) == guidStart)
            return &b[region + VdLe32(t + 32 + 32 * i + 16)];
    return nullptr;
}

constexpr ULONG kFileParameters = 0xCAA16737, kLogicalSector = 0x8141BF1D;

// Appends an entry after the existing ones: with 5 items it lands 32 + 32 * 5 = 192 bytes into the
// table. Flag value 4 marks the item as required, so a reader that does not know it must refuse
// the image; with 0 it may ignore it. The metadata table has no checksum to renew.
Patch AddMetadataItem(ULONG flags) {
    return [=](Bytes &b) {
        UCHAR *t = &b[MetadataOffset(b)];
        USHORT count = VdLe16(t + 10);
        UCHAR *e = t + 32 + 32 * count;
        std::memset(e, 0x77, 16);               // a GUID nobody knows
        VdPutLe32(e + 16, VdLe32(t + 32 + 16)); // shares the first item's value
        VdPutLe32(e + 20, 8);
        VdPutLe32(e + 24, flags);
        VdPutLe16(t + 10, (USHORT)(count + 1));
    };
}

// Replaces the first entry in state 6, fully present. The low three bits hold the state and the
// bits from 20 up the file offset in MiB, so (4 << 20) | 7 is a partially present block at 4 MiB
// and a plain 6 is a present block at offset 0, on top of the headers. At least one block must be
// present for the scan to end.
Patch VhdxBatEntry(ULONGLONG value) {
    return [=](Bytes &b) {
        static const UCHAR guid[4] = {0x66, 0x77, 0xC2, 0x2D};
        const UCHAR *t = &b[192 * 1024];
        for (ULONG i = 0; i < VdLe32(t + 8); i++)
            if (std::memcmp(t + 16 + 32 * i, guid, 4) == 0) {
                UCHAR *bat = &b[VdLe64(t + 16 + 32 * i + 16)];
                for (ULONG k = 0;; k++)
                    if ((VdLe64(bat + 8 * k) & 7) == 6) {
                        VdPutLe64(bat + 8 * k, value);
                        return;
                    }
            }
    };
}

// Result is what VdParseHeaders returns; Problem and Status are what VdOpenWithBinding reports for
// the same image.
struct DamageCase {
    const char *Name;
    const char *Format;
    Patch Apply;
    ULONG Result;
    ULONG Problem;
    NTSTATUS Status;
};

// Rows that test a field reseal the checksum, or the reader would stop at the checksum and never
// reach that field. VD_OK rows damage one of two copies, or something the reader may ignore, and
// must still open. The same trailing footer damage passes on a dynamic VHD but fails on a fixed
// one, which has no second copy.
const DamageCase kDamageCases[] = {
    // VHD footer and dynamic header.
    {"vhd_footer_checksum_in_both_copies", "vpc", Footers([](UCHAR *f) { f[64] ^= 1; }, false), VD_DAMAGED, 16,
     STATUS_FILE_CORRUPT_ERROR},
    {"vhd_trailing_footer_damaged_copy_at_0_valid", "vpc", [](Bytes &b) { b[b.size() - 512 + 64] ^= 1; }, VD_OK, 0,
     STATUS_SUCCESS},
    {"fixed_vhd_footer_checksum", "vpc-fixed", [](Bytes &b) { b[b.size() - 512 + 64] ^= 1; }, VD_DAMAGED, 16,
     STATUS_FILE_CORRUPT_ERROR},
    {"vhd_not_a_virtual_disk", "vpc", Footers([](UCHAR *f) { f[0] = 'X'; }, false), VD_NOT_VIRTUAL_DISK, 1,
     STATUS_FILE_INVALID},
    {"vhd_version_2", "vpc", Footers([](UCHAR *f) { VdPutBe32(f + 12, 0x00020000); }), VD_UNSUPPORTED, 17,
     STATUS_NOT_SUPPORTED},
    {"vhd_too_large", "vpc", Footers([](UCHAR *f) {
         // Stores the size big-endian, top byte first (shift 56 for i = 0). One sector above the
         // maximum is the smallest whole-sector size that must be refused.
         for (int i = 0; i < 8; i++)
             f[48 + i] = (UCHAR)((VHD_MAX_VIRTUAL_SIZE + 512) >> (56 - 8 * i));
     }),
     VD_TOO_LARGE, 18, STATUS_FILE_TOO_LARGE},
    {"vhd_differencing", "vpc", Footers([](UCHAR *f) { VdPutBe32(f + 60, 4); }), VD_DIFFERENCING, 12,
     STATUS_NOT_SUPPORTED},
    {"vhd_dynamic_header_cookie", "vpc", Header([](UCHAR *h) { h[0] = 'X'; }), VD_DAMAGED, 16,
     STATUS_FILE_CORRUPT_ERROR},
    {"vhd_dynamic_header_checksum", "vpc", Header([](UCHAR *h) { h[36] ^= 1; }, false), VD_DAMAGED, 16,
     STATUS_FILE_CORRUPT_ERROR},
    {"vhd_block_size_256k", "vpc", Header([](UCHAR *h) { VdPutBe32(h + 32, 256 * 1024); }), VD_UNSUPPORTED, 17,
     STATUS_NOT_SUPPORTED},
    {"vhd_block_size_512m", "vpc", Header([](UCHAR *h) { VdPutBe32(h + 32, 512u << 20); }), VD_UNSUPPORTED, 17,
     STATUS_NOT_SUPPORTED},
    {"vhd_max_table_entries_below_block_count", "vpc", Header([](UCHAR *h) { VdPutBe32(h + 28, 1); }), VD_DAMAGED, 16,
     STATUS_FILE_CORRUPT_ERROR},
    {"vhd_bat_entry_outside_file", "vpc", VhdBatEntry(0x00FFFFFF), VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    {"vhd_bat_entry_zero", "vpc", VhdBatEntry(0), VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    {"vhd_bat_entry_on_the_header", "vpc", VhdBatEntry(1), VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    // VHDX headers.
    {"vhdx_both_header_checksums", "vhdx", [](Bytes &b) { b[64 * 1024 + 4] ^= 1, b[128 * 1024 + 4] ^= 1; }, VD_DAMAGED,
     16, STATUS_FILE_CORRUPT_ERROR},
    {"vhdx_current_header_checksum_other_clean", "vhdx", [](Bytes &b) { VhdxHeader(b, true)[4] ^= 1; }, VD_OK, 0,
     STATUS_SUCCESS},
    {"vhdx_log_in_use", "vhdx", VhdxHeaderPatch(true, [](UCHAR *h, ULONGLONG) { SetLogGuid(h); }), VD_LOG_IN_USE, 13,
     STATUS_NOT_SUPPORTED},
    {"vhdx_higher_sequence_with_log", "vhdx",
     VhdxHeaderPatch(false, [](UCHAR *h, ULONGLONG s) { VdPutLe64(h + 8, s + 1), SetLogGuid(h); }), VD_LOG_IN_USE, 13,
     STATUS_NOT_SUPPORTED},
    {"vhdx_lower_sequence_with_log", "vhdx",
     VhdxHeaderPatch(false, [](UCHAR *h, ULONGLONG s) { VdPutLe64(h + 8, s - 1), SetLogGuid(h); }), VD_OK, 0,
     STATUS_SUCCESS},
    {"vhdx_header_version_2", "vhdx", VhdxHeaderPatch(true, [](UCHAR *h, ULONGLONG) { VdPutLe16(h + 66, 2); }),
     VD_UNSUPPORTED, 17, STATUS_NOT_SUPPORTED},
    // Region tables.
    {"vhdx_first_region_table_damaged", "vhdx", [](Bytes &b) { b[192 * 1024 + 20] ^= 1; }, VD_OK, 0, STATUS_SUCCESS},
    {"vhdx_both_region_tables_damaged", "vhdx", [](Bytes &b) { b[192 * 1024 + 20] ^= 1, b[256 * 1024 + 20] ^= 1; },
     VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    // Metadata.
    {"vhdx_unknown_required_item", "vhdx", AddMetadataItem(4), VD_UNSUPPORTED, 17, STATUS_NOT_SUPPORTED},
    {"vhdx_unknown_optional_item", "vhdx", AddMetadataItem(0), VD_OK, 0, STATUS_SUCCESS},
    {"vhdx_has_parent", "vhdx", [](Bytes &b) { MetadataValue(b, kFileParameters)[4] |= 2; }, VD_DIFFERENCING, 12,
     STATUS_NOT_SUPPORTED},
    {"vhdx_4096_logical_sectors", "vhdx", [](Bytes &b) { VdPutLe32(MetadataValue(b, kLogicalSector), 4096); },
     VD_SECTOR_4K, 15, STATUS_NOT_SUPPORTED},
    {"vhdx_block_size_512k", "vhdx", [](Bytes &b) { VdPutLe32(MetadataValue(b, kFileParameters), 512 * 1024); },
     VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    {"vhdx_block_size_512m", "vhdx", [](Bytes &b) { VdPutLe32(MetadataValue(b, kFileParameters), 512u << 20); },
     VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    // BAT.
    {"vhdx_bat_entry_outside_file", "vhdx", VhdxBatEntry((1ull << 40) | 6), VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    {"vhdx_bat_entry_on_the_headers", "vhdx", VhdxBatEntry(6), VD_DAMAGED, 16, STATUS_FILE_CORRUPT_ERROR},
    {"vhdx_bat_partially_present", "vhdx", VhdxBatEntry((4ull << 20) | 7), VD_UNSUPPORTED, 17, STATUS_NOT_SUPPORTED},
};

TEST(ImageDamage, EachFaultHasItsCodesAndNothingIsWritten) {
    ASSERT_EQ(MissingTools({"qemu-img", "sfdisk", "sgdisk", "mkfs.fat"}), "");
    ScratchDir dir;
    for (const DamageCase &c : kDamageCases) {
        SCOPED_TRACE(c.Name);
        Fixture f = CachedFixture(RawLayout::MbrOne, c.Format, std::strcmp(c.Format, "vhdx") == 0 ? 1 : 0);
        ASSERT_EQ(f.Error, "");
        // The patch works on a copy in memory and goes to a scratch path, so the cached fixture
        // stays intact for the next row.
        Bytes image = ReadFile(f.Image);
        c.Apply(image);
        std::string path = dir.Path(c.Name);
        WriteFile(path, image);

        HostFile file;
        ASSERT_TRUE(HostFileOpen(&file, path)); // writable, so a stray write would land
        VdIoOps io = HostFileOps(&file);
        VdDisk *disk = nullptr;
        EXPECT_EQ(VdParseHeaders(&io, &disk), c.Result);
        // A disk may be handed out only on success; a failed parse must leave the pointer null.
        EXPECT_EQ(disk != nullptr, c.Result == VD_OK);
        VdFree(disk);
        VdContext *context = nullptr;
        // No row expects 99, so a call that leaves problem unset fails the comparison, even in
        // rows that expect 0.
        ULONG problem = 99;
        EXPECT_EQ(VdOpenWithBinding(&io, nullptr, &context, &problem), c.Status);
        EXPECT_EQ(problem, c.Problem);
        EXPECT_EQ(context != nullptr, c.Result == VD_OK);
        VdClose(&context);
        EXPECT_EQ(file.Writes + file.SizeChanges, 0u);
        HostFileClose(&file);
        // Comparing the bytes backs up the counters, which see only changes made through the
        // table.
        EXPECT_TRUE(ReadFile(path) == image);
    }
}

TEST(ImageDamage, ResultCodesMapToStatus) {
    // Several results share problem 10 while their statuses differ, so both mappings are checked
    // in each row. The last row, 77, matches none of the codes listed above it and pins the
    // fallback.
    struct {
        ULONG Result;
        NTSTATUS Status;
        ULONG Problem;
    } rows[] = {
        {VD_OK, STATUS_SUCCESS, 0},
        {VD_NOT_VIRTUAL_DISK, STATUS_FILE_INVALID, 1},
        {VD_IO_ERROR, STATUS_IO_DEVICE_ERROR, 7},
        {VD_NO_MEMORY, STATUS_INSUFFICIENT_RESOURCES, 10},
        {VD_DAMAGED, STATUS_FILE_CORRUPT_ERROR, 16},
        {VD_DIFFERENCING, STATUS_NOT_SUPPORTED, 12},
        {VD_LOG_IN_USE, STATUS_NOT_SUPPORTED, 13},
        {VD_SECTOR_4K, STATUS_NOT_SUPPORTED, 15},
        {VD_UNSUPPORTED, STATUS_NOT_SUPPORTED, 17},
        {VD_TOO_LARGE, STATUS_FILE_TOO_LARGE, 18},
        {VD_NOT_POSSIBLE, STATUS_NOT_SUPPORTED, 10},
        {VD_TOO_MANY_BLOCKS, STATUS_NOT_SUPPORTED, 10},
        {VD_OUTSIDE, STATUS_INTERNAL_ERROR, 10},
        {VD_BAD_ARGUMENT, STATUS_INTERNAL_ERROR, 10},
        {77, STATUS_NOT_SUPPORTED, 10},
    };
    for (auto &row : rows) {
        EXPECT_EQ(VdResultToStatus(row.Result), row.Status) << row.Result;
        EXPECT_EQ(VdProblemFromResult(row.Result), row.Problem) << row.Result;
    }
}

} // namespace
