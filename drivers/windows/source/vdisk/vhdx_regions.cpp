// VHDX region table and metadata.
//
// Region table (64 KiB at 192 KiB and 256 KiB): "regi", CRC-32C at 4, entry count at 8 (u32);
// 32-byte entries from 16: GUID, file offset u64, length u32, flags u32 (bit 0 required).
// Metadata table (64 KiB at the start of the metadata region): "metadata", entry count at 10
// (u16); 32-byte entries from 32: item GUID, offset u32 (from the region start), length u32,
// flags u32 (bit 1 virtual-disk item, bit 2 required).
#include <cstring>

#include "crc32c.h"
#include "vd_bytes.h"
#include "vd_vhdx.h"

// GUIDs in their on-disk byte order (first three fields little-endian).
const UCHAR VdVhdxBatRegion[16] = {0x66, 0x77, 0xC2, 0x2D, 0x23, 0xF6, 0x00, 0x42,
                                   0x9D, 0x64, 0x11, 0x5E, 0x9B, 0xFD, 0x4A, 0x08};
// Unlike the BAT region, this one is read in full by VdReadVhdxMetadata, which takes its offset
// and length from the VdVhdxRegions that VdReadVhdxRegions fills.
const UCHAR VdVhdxMetadataRegion[16] = {0x06, 0xA2, 0x7C, 0x8B, 0x90, 0x47, 0x9A, 0x4B,
                                        0xB8, 0xFE, 0x57, 0x5F, 0x05, 0x0F, 0x88, 0x6E};

// The order matters: VdReadVhdxMetadata uses an item's index as its slot in values and its bit in
// found. Index 0 is read as block size and file flags, 1 as virtual size, 2 and 3 as logical and
// physical sector size. The number after each GUID is the exact length the item must have.
const VdVhdxKnownItem VdVhdxItems[VHDX_KNOWN_ITEMS] = {
    {{0x37, 0x67, 0xA1, 0xCA, 0x36, 0xFA, 0x43, 0x4D, 0xB3, 0xB6, 0x33, 0xF0, 0xAA, 0x44, 0xE7, 0x6B}, 8},
    {{0x24, 0x42, 0xA5, 0x2F, 0x1B, 0xCD, 0x76, 0x48, 0xB2, 0x11, 0x5D, 0xBE, 0xD8, 0x3B, 0xF4, 0xB8}, 8},
    {{0x1D, 0xBF, 0x41, 0x81, 0x6F, 0xA9, 0x09, 0x47, 0xBA, 0x47, 0xF2, 0x33, 0xA8, 0xFA, 0xAB, 0x5F}, 4},
    {{0xC7, 0x48, 0xA3, 0xCD, 0x5D, 0x44, 0x71, 0x44, 0x9C, 0xC9, 0xE9, 0x88, 0x52, 0x51, 0xC5, 0x56}, 4},
    {{0xAB, 0x12, 0xCA, 0xBE, 0xE6, 0xB2, 0x23, 0x45, 0x93, 0xEF, 0xC3, 0x09, 0xE0, 0x00, 0xC7, 0x46}, 16},
};

namespace {

// Tested apart from the known items, because finding it ends the read with VD_DIFFERENCING.
constexpr UCHAR kParentLocator[16] = {0x2D, 0x5F, 0xD3, 0xA8, 0x0B, 0xB3, 0x4D, 0x45,
                                      0xAB, 0xF7, 0xD3, 0xD8, 0x48, 0x34, 0xAB, 0x0C};

// Keeps both loops inside the 64 KiB table: 16 + 32 * 2047 = 65520 for regions, and 32 + 32 * 2047
// = 65536, exactly the end, for metadata.
constexpr ULONG kMaxEntries = 2047;

} // namespace

BOOLEAN VdCheckVhdxRegionTable(const UCHAR *table) {
    // The signature goes first, so the checksum over the whole table is computed only when "regi"
    // is there.
    return std::memcmp(table, "regi", 4) == 0 && VdLe32(table + 4) == VdCrc32cOfStructure(table, VHDX_TABLE_SIZE, 4);
}

// Expects a table that VdCheckVhdxRegionTable has accepted, since neither signature nor checksum
// is tested again. The regions are filled during the walk, so they count only when the result is
// VD_OK.
ULONG VdReadVhdxRegions(VdDisk *disk, const UCHAR *table, VdVhdxRegions *regions) {
    ULONG count = VdLe32(table + 8);
    if (count > kMaxEntries)
        return VD_DAMAGED;
    // The first MiB holds the region tables themselves, so it is claimed before the log and the
    // regions.
    ULONG r = VdClaimRange(disk, 0, VHDX_MIB);
    if (r != VD_OK)
        return r;
    const VdVhdxState &x = disk->Vhdx;
    // A log of length 0 is skipped whole: its offset is neither tested nor claimed.
    if (x.LogLength != 0) {
        ULONGLONG logEnd;
        if (x.LogOffset % VHDX_MIB || x.LogLength % VHDX_MIB || !VdAddNoWrap(x.LogOffset, x.LogLength, &logEnd))
            return VD_DAMAGED;
        r = VdClaimRange(disk, x.LogOffset, logEnd);
        if (r != VD_OK)
            return r;
    }
    bool haveBat = false, haveMetadata = false;
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *e = table + 16 + 32 * i;
        ULONGLONG offset = VdLe64(e + 16);
        ULONG length = VdLe32(e + 24);
        ULONG flags = VdLe32(e + 28);
        ULONGLONG end;
        if (offset % VHDX_MIB || length == 0 || length % VHDX_MIB || !VdAddNoWrap(offset, length, &end))
            return VD_DAMAGED;
        if (std::memcmp(e, VdVhdxBatRegion, 16) == 0) {
            haveBat = true;
            regions->BatOffset = offset;
            regions->BatLength = length;
        } else if (std::memcmp(e, VdVhdxMetadataRegion, 16) == 0) {
            haveMetadata = true;
            regions->MetadataOffset = offset;
            regions->MetadataLength = length;
        } else if (flags & 1) {
            // An unknown region stops the read only when marked required; otherwise it falls
            // through and its range is claimed like the others.
            return VD_UNSUPPORTED;
        }
        r = VdClaimRange(disk, offset, end);
        if (r != VD_OK)
            return r;
    }
    // The sum cannot wrap: the same offset plus a length of at least 1 MiB has already passed
    // VdAddNoWrap.
    if (!haveBat || !haveMetadata || regions->MetadataOffset + VHDX_TABLE_SIZE > disk->FileSize)
        return VD_DAMAGED;
    return VD_OK;
}

ULONG VdReadVhdxMetadata(VdDisk *disk, const VdVhdxRegions *regions, VdVhdxMetadata *meta) {
    // The table stays in Work for the whole loop, so item values are read into a local array
    // instead.
    PUCHAR table = disk->Work;
    ULONG r = VdFileRead(disk, regions->MetadataOffset, table, VHDX_TABLE_SIZE);
    if (r != VD_OK)
        return r;
    ULONG count = VdLe16(table + 10);
    if (std::memcmp(table, "metadata", 8) != 0 || count < 1 || count > kMaxEntries)
        return VD_DAMAGED;
    UCHAR values[5][16] = {};
    ULONG found = 0;
    for (ULONG i = 0; i < count; i++) {
        const UCHAR *e = table + 32 + 32 * i;
        ULONG offset = VdLe32(e + 16);
        ULONG length = VdLe32(e + 20);
        ULONG flags = VdLe32(e + 24);
        ULONG item = 0;
        while (item < VHDX_KNOWN_ITEMS && std::memcmp(e, VdVhdxItems[item].Guid, 16) != 0)
            item++;
        if (item == VHDX_KNOWN_ITEMS) {
            // Comes before the test of the required flag, so a disk with a parent gets its own
            // result and not VD_UNSUPPORTED.
            if (std::memcmp(e, kParentLocator, 16) == 0)
                return VD_DIFFERENCING;
            if (flags & 4)
                return VD_UNSUPPORTED;
            continue;
        }
        // The exact length also bounds the read into the 16-byte slot. The sum is made in 64 bits,
        // so an offset near 4 GiB cannot wrap past the test.
        if (length != VdVhdxItems[item].Length || offset < VHDX_TABLE_SIZE ||
            (ULONGLONG)offset + length > regions->MetadataLength)
            return VD_DAMAGED;
        ULONGLONG position = regions->MetadataOffset + offset;
        r = VdFileRead(disk, position, values[item], length);
        if (r != VD_OK)
            return r;
        if (item == 1)
            meta->SizeItemPosition = position;
        found |= 1u << item;
    }
    // Bits 0 to 4, one for each known item. A repeated item sets the same bit again, so it cannot
    // stand in for a missing one.
    if (found != 0x1F)
        return VD_DAMAGED;
    meta->BlockSize = VdLe32(values[0]);
    meta->FileFlags = VdLe32(values[0] + 4);
    meta->VirtualSize = VdLe64(values[1]);
    meta->LogicalSectorSize = VdLe32(values[2]);
    meta->PhysicalSectorSize = VdLe32(values[3]);
    if (meta->FileFlags & 2)
        return VD_DIFFERENCING;
    if (meta->LogicalSectorSize == 4096)
        return VD_SECTOR_4K;
    // Block sizes run from 1 MiB to 256 MiB in powers of two. The 4096-byte logical sector was
    // answered above, so it is not reported as damage.
    if (meta->LogicalSectorSize != 512 || (meta->PhysicalSectorSize != 512 && meta->PhysicalSectorSize != 4096) ||
        !VdIsPowerOfTwo(meta->BlockSize) || meta->BlockSize < VHDX_MIB || meta->BlockSize > 256 * VHDX_MIB ||
        meta->VirtualSize == 0 || meta->VirtualSize % 512)
        return VD_DAMAGED;
    if (meta->VirtualSize > VHDX_MAX_VIRTUAL_SIZE)
        return VD_TOO_LARGE;
    return VD_OK;
}
