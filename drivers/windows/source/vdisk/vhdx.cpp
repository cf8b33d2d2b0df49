// VHDX headers, the BAT and growth.
//
// Header (4096 bytes at 64 KiB and 128 KiB):
//   0 "head"   4 CRC-32C   8 sequence number u64   16 file write GUID   32 data write GUID
//  48 log GUID   64 log version u16   66 version u16   68 log length u32   72 log offset u64
//
// BAT entry (u64): state in bits 0-2, file offset in bits 20-63. Every chunk-ratio payload
// entries are followed by one sector-bitmap entry.
#include <cstring>

#include "crc32c.h"
#include "vd_bytes.h"
#include "vd_vhdx.h"

namespace {

// Indexed by slot number; with only two slots, CurrentSlot ^ 1 names the other one.
constexpr ULONGLONG kSlotOffset[2] = {64 * 1024, 128 * 1024};
// 0x20000 entries of 8 bytes make 1 MiB, the most that one BAT read or write puts in disk->Work.
constexpr ULONG kBatPieceEntries = 0x20000; // 1 MiB of entries
// Clears the low 20 bits, state included: an entry of 0x300006 gives offset 0x300000.
constexpr ULONGLONG kOffsetMask = ~0xFFFFFull;

bool IsZero(const UCHAR *p, ULONG n) {
    for (ULONG i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// The CRC covers the whole structure with its own field at 4 counted as zeros, matching
// VdBuildVhdxHeader, which computes it while that field is still zero.
bool HeaderValid(const UCHAR *h) {
    return std::memcmp(h, "head", 4) == 0 && VdLe32(h + 4) == VdCrc32cOfStructure(h, VHDX_HEADER_SIZE, 4);
}

// Takes the valid header with the higher sequence number into disk->Vhdx. The fields are filled
// even when VD_LOG_IN_USE is returned, because VdReplayVhdxLog then works from the log GUID,
// offset and length stored here.
ULONG ReadHeaders(VdDisk *disk) {
    bool taken = false, logInUse = false, unsupported = false;
    VdVhdxState &x = disk->Vhdx;
    for (ULONG slot = 0; slot < 2; slot++) {
        if (disk->FileSize < kSlotOffset[slot] + VHDX_HEADER_SIZE)
            break;
        UCHAR *h = disk->Work;
        ULONG r = VdFileRead(disk, kSlotOffset[slot], h, VHDX_HEADER_SIZE);
        if (r != VD_OK)
            return r;
        if (!HeaderValid(h))
            continue;
        ULONGLONG sequence = VdLe64(h + 8);
        // On equal sequence numbers the first slot stays chosen.
        if (taken && sequence <= x.Sequence)
            continue;
        taken = true;
        x.CurrentSlot = slot;
        x.Sequence = sequence;
        std::memcpy(x.FileWriteGuid, h + 16, 16);
        std::memcpy(x.DataWriteGuid, h + 32, 16);
        std::memcpy(x.LogGuid, h + 48, 16);
        // Both flags are overwritten with each header taken, so after the loop they describe the
        // chosen header and not one it superseded.
        logInUse = !IsZero(h + 48, 16);
        unsupported = VdLe16(h + 64) != 0 || VdLe16(h + 66) != 1;
        x.LogLength = VdLe32(h + 68);
        x.LogOffset = VdLe64(h + 72);
    }
    if (!taken)
        return VD_DAMAGED;
    // Tested before the log, so that a log of an unknown version is never handed on for replay.
    if (unsupported)
        return VD_UNSUPPORTED;
    if (logInUse)
        return VD_LOG_IN_USE;
    return VD_OK;
}

// Tries the second copy only when the first fails its check; a read error ends the search at once.
// The copy that passed is left in disk->Work, where VdParseVhdx picks it up.
ULONG ReadRegionTable(VdDisk *disk) {
    static constexpr ULONGLONG kCopies[2] = {192 * 1024, 256 * 1024};
    for (ULONGLONG at : kCopies) {
        if (disk->FileSize < at + VHDX_TABLE_SIZE)
            return VD_DAMAGED;
        ULONG r = VdFileRead(disk, at, disk->Work, VHDX_TABLE_SIZE);
        if (r != VD_OK)
            return r;
        if (VdCheckVhdxRegionTable(disk->Work))
            return VD_OK;
    }
    return VD_DAMAGED;
}

// Payload block to BAT index, stepping over the bitmap entry that closes each chunk. With a ratio
// of 2048, block 2047 is at index 2047, but block 2048 is at 2049, since 2048 is a bitmap entry.
ULONGLONG BatIndex(const VdDisk *disk, ULONG block) {
    return (ULONGLONG)block + block / disk->Vhdx.ChunkRatio;
}

} // namespace

// A null logGuid leaves zeros, which ReadHeaders takes as an empty log. The CRC goes in last, once
// all other fields are set.
VOID VdBuildVhdxHeader(UCHAR *h, ULONGLONG sequence, const UCHAR *fileWriteGuid, const UCHAR *dataWriteGuid,
                       const UCHAR *logGuid, ULONGLONG logOffset, ULONG logLength) {
    std::memset(h, 0, VHDX_HEADER_SIZE);
    std::memcpy(h, "head", 4);
    VdPutLe64(h + 8, sequence);
    std::memcpy(h + 16, fileWriteGuid, 16);
    std::memcpy(h + 32, dataWriteGuid, 16);
    if (logGuid)
        std::memcpy(h + 48, logGuid, 16);
    VdPutLe16(h + 66, 1);
    VdPutLe32(h + 68, logLength);
    VdPutLe64(h + 72, logOffset);
    VdPutLe32(h + 4, VdCrc32c(h, VHDX_HEADER_SIZE));
}

ULONG VdParseVhdx(VdDisk *disk) {
    ULONG r = ReadHeaders(disk);
    // Writes a save logged but did not finish are made first, as the format asks.
    if (r == VD_LOG_IN_USE && disk->ReplayLog)
        r = VdReplayVhdxLog(disk);
    // Read only after a replay, which can write anywhere in the file, these tables included.
    if (r == VD_OK)
        r = ReadRegionTable(disk);
    if (r != VD_OK)
        return r;
    VdVhdxRegions regions = {};
    r = VdReadVhdxRegions(disk, disk->Work, &regions);
    if (r != VD_OK)
        return r;
    VdVhdxMetadata meta = {};
    r = VdReadVhdxMetadata(disk, &regions, &meta);
    if (r != VD_OK)
        return r;

    VdVhdxState &x = disk->Vhdx;
    // 2 MiB blocks give a ratio of 2048, 32 MiB blocks 128.
    x.ChunkRatio = (ULONG)((1ull << 32) / meta.BlockSize);
    x.BatOffset = regions.BatOffset;
    x.SizeItemPosition = meta.SizeItemPosition;
    ULONGLONG blocks = (meta.VirtualSize + meta.BlockSize - 1) / meta.BlockSize;
    ULONGLONG entries = regions.BatLength / 8;
    // The last chunk needs no closing bitmap entry, hence blocks - 1: 2049 blocks at ratio 2048
    // need 1 + 2049 = 2050 entries. Zero blocks wrap round to a huge count and are refused as
    // well.
    if ((blocks - 1) / x.ChunkRatio + blocks > entries)
        return VD_DAMAGED;
    // Growth is bounded by the BAT region as it stands. One entry in every ratio + 1 is a bitmap:
    // a 9 MiB BAT has 1179648 entries, less 575 at ratio 2048, leaving 1179073 blocks.
    ULONGLONG largest = entries - entries / (x.ChunkRatio + 1);
    if (VHDX_MAX_VIRTUAL_SIZE / meta.BlockSize < largest)
        largest = VHDX_MAX_VIRTUAL_SIZE / meta.BlockSize;

    bool leaveAllocated = meta.FileFlags & 1;
    disk->Kind = leaveAllocated ? VD_KIND_VHDX_ALLOCATED : VD_KIND_VHDX_DYNAMIC;
    disk->Dynamic = leaveAllocated ? 0 : 1;
    disk->VirtualSize = meta.VirtualSize;
    disk->LargestVirtualSize = VHDX_MAX_VIRTUAL_SIZE;
    disk->BlockSize = meta.BlockSize;
    disk->BlockCount = (ULONG)blocks;
    disk->LargestBlockCount = (ULONG)largest;
    disk->BlockAlignment = (ULONG)VHDX_MIB;
    disk->AppendAlignment = (ULONG)VHDX_MIB;
    disk->DataEnd = disk->FileSize;

    // Zero in this table means the block has no space in the file, so the scan only has to store
    // real offsets.
    disk->BlockTable = static_cast<ULONGLONG *>(VdAllocZeroed(disk, (SIZE_T)blocks * sizeof(ULONGLONG)));
    if (!disk->BlockTable)
        return VD_NO_MEMORY;
    return VdScanBat(disk, 0);
}

// Pass 0 fills BlockTable and the counts from the file. A later pass reads the BAT again and
// releases blocks that have space but no data. Both overwrite disk->Work piece by piece.
ULONG VdScanBat(VdDisk *disk, ULONG pass) {
    ULONG ratio = disk->Vhdx.ChunkRatio;
    ULONGLONG total = disk->BlockCount ? BatIndex(disk, disk->BlockCount - 1) + 1 : 0;
    for (ULONGLONG first = 0; first < total; first += kBatPieceEntries) {
        ULONG n = total - first < kBatPieceEntries ? (ULONG)(total - first) : kBatPieceEntries;
        ULONG r = VdFileRead(disk, disk->Vhdx.BatOffset + first * 8, disk->Work, 8 * n);
        if (r != VD_OK)
            return r;
        for (ULONG i = 0; i < n; i++) {
            ULONGLONG index = first + i;
            ULONGLONG e = VdLe64(disk->Work + 8ull * i);
            ULONG state = (ULONG)(e & 7);
            if ((index + 1) % (ratio + 1) == 0) {
                // Sector bitmaps only exist for differencing disks.
                if (state == VHDX_BAT_FULLY_PRESENT)
                    return VD_UNSUPPORTED;
                continue;
            }
            if (state == VHDX_BAT_PARTIALLY_PRESENT)
                return VD_UNSUPPORTED;
            ULONGLONG offset = e & kOffsetMask;
            // An entry that is not fully present yet has an offset still owns space in the file,
            // so it goes on to be recorded.
            if (state != VHDX_BAT_FULLY_PRESENT && offset == 0)
                continue;
            // Offset 0 would be the start of the file itself, and could not be told from "no
            // space" in BlockTable.
            if (offset == 0)
                return VD_DAMAGED;
            // The reverse of BatIndex: at ratio 2048, index 2049 becomes block 2049 - 1 = 2048.
            ULONG block = (ULONG)(index - index / (ratio + 1));
            if (pass == 0) {
                disk->BlockTable[block] = offset;
                disk->AllocatedBlocks++;
                if (state != VHDX_BAT_FULLY_PRESENT)
                    disk->Vhdx.SpaceWithoutData++;
            } else if (state != VHDX_BAT_FULLY_PRESENT && disk->BlockTable[block]) {
                // Space without data: it reads as zeros and is given to the next allocation.
                r = VdReleaseBlock(disk, block);
                if (r != VD_OK)
                    return r;
            }
        }
    }
    // Cleared only when the whole pass succeeded; an early return keeps the count.
    if (pass == 1)
        disk->Vhdx.SpaceWithoutData = 0;
    return VD_OK;
}

// Writes the entries of blocks first to last, both included, from BlockTable. Bitmap entries are
// never touched, because each write stops at the end of a chunk.
ULONG VdWriteVhdxBat(VdDisk *disk, ULONG first, ULONG last) {
    ULONG ratio = disk->Vhdx.ChunkRatio;
    for (ULONG at = first; at <= last;) {
        // Blocks left in this chunk: from block 2040 at ratio 2048 that is 8, and the next round
        // starts at block 2048, index 2049.
        ULONG n = ratio - at % ratio;
        if (n > kBatPieceEntries)
            n = kBatPieceEntries;
        if (n > last - at + 1)
            n = last - at + 1;
        for (ULONG i = 0; i < n; i++) {
            ULONGLONG data = disk->BlockTable[at + i];
            VdPutLe64(disk->Work + 8ull * i, data ? data | VHDX_BAT_FULLY_PRESENT : 0);
        }
        ULONG r = VdFileWrite(disk, disk->Vhdx.BatOffset + BatIndex(disk, at) * 8, disk->Work, 8 * n);
        if (r != VD_OK)
            return r;
        at += n;
    }
    return VD_OK;
}

namespace {

// The header with the next sequence number into the slot not in use, flushed: the slot of the
// header in use stays whole whatever happens to this write.
ULONG WriteNextHeader(VdDisk *disk, const UCHAR *fileGuid, const UCHAR *dataGuid, const UCHAR *logGuid) {
    VdVhdxState &x = disk->Vhdx;
    UCHAR header[VHDX_HEADER_SIZE];
    VdBuildVhdxHeader(header, x.Sequence + 1, fileGuid, dataGuid, logGuid, x.LogOffset, x.LogLength);
    ULONG other = x.CurrentSlot ^ 1;
    ULONG r = VdFileWrite(disk, kSlotOffset[other], header, VHDX_HEADER_SIZE);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r != VD_OK)
        return r;
    // The state moves on only after the flush. After a failure it still describes the old header,
    // and another try goes to the same spare slot.
    x.CurrentSlot = other;
    x.Sequence++;
    std::memcpy(x.FileWriteGuid, fileGuid, 16);
    std::memcpy(x.DataWriteGuid, dataGuid, 16);
    // VdUpdateVhdxHeader passes x.LogGuid itself, so source and destination can be the same
    // memory, which memcpy does not allow.
    std::memmove(x.LogGuid, logGuid, 16);
    return VD_OK;
}

} // namespace

// Changes the log GUID alone. A non-zero GUID makes the log entry count at the next open; zeros
// retire it once the pages are in place.
ULONG VdSetVhdxLogGuid(VdDisk *disk, const UCHAR *logGuid) {
    VdVhdxState &x = disk->Vhdx;
    UCHAR fileGuid[16], dataGuid[16];
    std::memcpy(fileGuid, x.FileWriteGuid, 16);
    std::memcpy(dataGuid, x.DataWriteGuid, 16);
    return WriteNextHeader(disk, fileGuid, dataGuid, logGuid);
}

// Renews the file GUID once, and the data GUID once when data is first to change. A call without
// dataChanging followed by one with it therefore writes two headers.
ULONG VdUpdateVhdxHeader(VdDisk *disk, UCHAR dataChanging) {
    VdVhdxState &x = disk->Vhdx;
    if (VdIsVhd(disk))
        return VD_OK;
    if (x.HeaderRenewed && (x.DataGuidRenewed || !dataChanging))
        return VD_OK;
    UCHAR fileGuid[16], dataGuid[16];
    disk->Io.Fill(disk->Io.Context, fileGuid, 16);
    std::memcpy(dataGuid, x.DataWriteGuid, 16);
    if (dataChanging)
        disk->Io.Fill(disk->Io.Context, dataGuid, 16);
    ULONG r = WriteNextHeader(disk, fileGuid, dataGuid, x.LogGuid);
    if (r != VD_OK)
        return r;
    x.HeaderRenewed = 1;
    if (dataChanging)
        x.DataGuidRenewed = 1;
    return VD_OK;
}

// The order matters: the new BAT entries are written and flushed before the size item, so the size
// on disk does not cover entries that were never written.
ULONG VdGrowVhdx(VdDisk *disk, ULONGLONG newSize) {
    ULONG r = VdUpdateVhdxHeader(disk, 1);
    if (r != VD_OK)
        return r;
    ULONG oldBlocks = disk->BlockCount;
    ULONG newBlocks = (ULONG)((newSize + disk->BlockSize - 1) / disk->BlockSize);
    r = VdGrowBlockTable(disk, newBlocks);
    if (r != VD_OK)
        return r;
    disk->BlockCount = newBlocks;
    // Growth inside the last block adds no entries, and last would then lie before first.
    if (newBlocks > oldBlocks)
        r = VdWriteVhdxBat(disk, oldBlocks, newBlocks - 1);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r == VD_OK) {
        UCHAR value[8];
        VdPutLe64(value, newSize);
        r = VdFileWrite(disk, disk->Vhdx.SizeItemPosition, value, 8);
    }
    if (r != VD_OK) {
        disk->BlockCount = oldBlocks;
        return r;
    }
    disk->VirtualSize = newSize;
    // A disk of this kind keeps all its blocks allocated, so the new ones get space now. The new
    // size is already in place, and stays if an allocation fails.
    if (disk->Kind == VD_KIND_VHDX_ALLOCATED)
        for (ULONG b = oldBlocks; b < newBlocks && r == VD_OK; b++)
            if (!disk->BlockTable[b])
                r = VdAllocateBlock(disk, b, 0, disk->BlockSize);
    return r;
}
