// The disk record's plumbing: bounded file access through the binding, memory, claimed ranges,
// the free-slot list, and parsing with the checks common to both formats.
#include <cstring>

#include "vd_bytes.h"
#include "vd_sort.h"
#include "vd_vhd.h"
#include "vd_vhdx.h"

namespace {

// The range may end exactly at FileSize. A sum that wraps counts as outside.
bool InsideFile(const VdDisk *disk, ULONGLONG offset, ULONG length) {
    ULONGLONG end;
    return VdAddNoWrap(offset, length, &end) && end <= disk->FileSize;
}

} // namespace

// The bounds are tested before the empty case, so a zero-length read past the end still gives
// VD_DAMAGED. Whatever failure the binding reports becomes VD_IO_ERROR.
ULONG VdFileRead(VdDisk *disk, ULONGLONG offset, PVOID buffer, ULONG length) {
    if (!InsideFile(disk, offset, length))
        return VD_DAMAGED;
    if (length == 0)
        return VD_OK;
    return disk->Io.Read(disk->Io.Context, offset, buffer, length) == VD_OK ? VD_OK : VD_IO_ERROR;
}

// Never extends the file: space has to exist through VdSetFileSize before it is written.
ULONG VdFileWrite(VdDisk *disk, ULONGLONG offset, PCVOID buffer, ULONG length) {
    if (!InsideFile(disk, offset, length))
        return VD_DAMAGED;
    if (length == 0)
        return VD_OK;
    // Counted before the write, so the bytes of a failed write are included.
    disk->Place.Wrote += length;
    return disk->Io.Write(disk->Io.Context, offset, buffer, length) == VD_OK ? VD_OK : VD_IO_ERROR;
}

ULONG VdSetFileSize(VdDisk *disk, ULONGLONG size) {
    if (disk->Io.SetSize(disk->Io.Context, size) != VD_OK) {
        // The binding may have moved the end before failing; learn where it is now.
        ULONGLONG now;
        if (disk->Io.GetSize(disk->Io.Context, &now) == VD_OK)
            disk->FileSize = now;
        return VD_IO_ERROR;
    }
    // FileSize bounds each read and write above, so it takes the new value only once the binding
    // has succeeded.
    disk->FileSize = size;
    return VD_OK;
}

ULONG VdFlushFile(VdDisk *disk) {
    return disk->Io.Flush(disk->Io.Context) == VD_OK ? VD_OK : VD_IO_ERROR;
}

PVOID VdAllocZeroed(VdDisk *disk, SIZE_T bytes) {
    // An empty request asks for one byte, so that null means a failed allocation and not a size of
    // zero.
    PVOID p = disk->Io.Allocate(disk->Io.Context, bytes ? bytes : 1);
    if (p)
        std::memset(p, 0, bytes);
    return p;
}

VOID VdRelease(VdDisk *disk, PVOID block) {
    if (block)
        disk->Io.Free(disk->Io.Context, block);
}

VOID VdMarkDirty(VdDisk *disk, ULONG block) {
    if (disk->InPlace) {
        // Table entries are 8 bytes, with one extra entry after every ChunkRatio blocks. With a
        // ratio of 128, block 1000 is entry 1007, at byte 8056, which lies in page 1.
        ULONG page = (ULONG)(((ULONGLONG)block + block / disk->Vhdx.ChunkRatio) * 8 / 4096);
        disk->Place.DirtyPages[page / 8] |= (UCHAR)(1u << (page % 8));
    }
    // DirtyLow starts at VD_NO_BLOCK, the largest ULONG, so the first block marked lowers it.
    if (block < disk->DirtyLow)
        disk->DirtyLow = block;
    if (block > disk->DirtyHigh)
        disk->DirtyHigh = block;
    disk->MetadataDirty = 1;
}

// Keeps Claimed sorted by offset, without overlaps and with touching ranges merged. Ranges are
// half-open; an empty one, or one past the end of the file, is refused.
ULONG VdClaimRange(VdDisk *disk, ULONGLONG start, ULONGLONG end) {
    if (start >= end || end > disk->FileSize)
        return VD_DAMAGED;
    VdRange *r = disk->Claimed;
    ULONG n = disk->ClaimedCount;
    ULONG at = 0;
    while (at < n && r[at].End <= start)
        at++;
    // r[at] is the first range that ends after start, and later ones begin further on, so this one
    // comparison finds every overlap.
    if (at < n && r[at].Start < end)
        return VD_DAMAGED; // overlaps r[at]
    bool joinsBefore = at > 0 && r[at - 1].End == start;
    bool joinsAfter = at < n && r[at].Start == end;
    // The new range closes a hole: with [0, 1M) and [2M, 3M) claimed, adding [1M, 2M) leaves the
    // single range [0, 3M).
    if (joinsBefore && joinsAfter) {
        r[at - 1].End = r[at].End;
        std::memmove(&r[at], &r[at + 1], (n - at - 1) * sizeof(VdRange));
        disk->ClaimedCount = n - 1;
    } else if (joinsBefore) {
        r[at - 1].End = end;
    } else if (joinsAfter) {
        r[at].Start = start;
    } else {
        // Only a range that touches no other needs a new entry, so a full array still accepts
        // ranges that merge.
        if (n == VD_MAX_CLAIMED_RANGES)
            return VD_UNSUPPORTED;
        std::memmove(&r[at + 1], &r[at], (n - at) * sizeof(VdRange));
        r[at].Start = start;
        r[at].End = end;
        disk->ClaimedCount = n + 1;
    }
    return VD_OK;
}

namespace {

ULONG PushFreeSlot(VdDisk *disk, ULONGLONG slot) {
    if (disk->FreeCount == disk->FreeCapacity) {
        ULONG capacity = disk->FreeCapacity ? disk->FreeCapacity * 2 : 64;
        // Doubling can wrap to a smaller number, which would make the new array too short for the
        // copy.
        if (capacity < disk->FreeCapacity)
            return VD_NO_MEMORY;
        auto *grown = static_cast<ULONGLONG *>(VdAllocZeroed(disk, (SIZE_T)capacity * sizeof(ULONGLONG)));
        if (!grown)
            return VD_NO_MEMORY;
        if (disk->FreeCount)
            std::memcpy(grown, disk->FreeSlots, disk->FreeCount * sizeof(ULONGLONG));
        // The old array is given up only after the copy, so a failed allocation leaves the list
        // intact.
        VdRelease(disk, disk->FreeSlots);
        disk->FreeSlots = grown;
        disk->FreeCapacity = capacity;
    }
    disk->FreeSlots[disk->FreeCount++] = slot;
    return VD_OK;
}

// Adds a slot for every whole block that fits into [start, end).
ULONG AddGap(VdDisk *disk, ULONGLONG start, ULONGLONG end) {
    // A slot holds the block's bitmap followed by its data.
    ULONGLONG slotBytes = (ULONGLONG)disk->BitmapSize + disk->BlockSize;
    ULONGLONG at = VdRoundUp(start, disk->BlockAlignment);
    // Rounding up may move at beyond end, so that is tested before the subtraction, which would
    // wrap. With 1M alignment and 2M slots, the gap [1.5M, 6M) gives slots at 2M and 4M.
    while (at < end && end - at >= slotBytes && disk->FreeCount < disk->LargestBlockCount) {
        ULONG r = PushFreeSlot(disk, at);
        if (r != VD_OK)
            return r;
        at += slotBytes;
    }
    return VD_OK;
}

// Blocks and claimed ranges, walked together in file order, must not overlap and must end inside
// the data area; the gaps between them become free slots.
ULONG CheckLayout(VdDisk *disk) {
    ULONG *order = nullptr;
    ULONG count = 0;
    ULONG r = VdListBlocksByOffset(disk, &order, &count);
    if (r != VD_OK)
        return r;
    ULONGLONG previousEnd = 0;
    ULONG bi = 0, ci = 0;
    while (r == VD_OK && (bi < count || ci < disk->ClaimedCount)) {
        ULONGLONG start, end;
        // Merges two sorted lists: the block is taken when no claimed range is left or when its
        // bitmap starts before the next one.
        bool takeBlock = ci == disk->ClaimedCount ||
                         (bi < count && disk->BlockTable[order[bi]] - disk->BitmapSize < disk->Claimed[ci].Start);
        if (takeBlock) {
            ULONGLONG data = disk->BlockTable[order[bi++]];
            start = data - disk->BitmapSize;
            // A wrapped end would look small and pass the DataEnd test, so it becomes the largest
            // value instead.
            if (!VdAddNoWrap(data, disk->BlockSize, &end))
                end = ~0ull;
        } else {
            start = disk->Claimed[ci].Start;
            end = disk->Claimed[ci].End;
            ci++;
        }
        // Starting exactly at previousEnd is allowed and simply leaves an empty gap.
        if (start < previousEnd || end > disk->DataEnd) {
            r = VD_DAMAGED;
            break;
        }
        r = AddGap(disk, previousEnd, start);
        previousEnd = end;
    }
    if (r == VD_OK)
        r = AddGap(disk, previousEnd, disk->DataEnd);
    VdRelease(disk, order);
    return r;
}

} // namespace

VOID VdSortFreeSlots(VdDisk *disk) {
    VdHeapSort(disk->FreeSlots, disk->FreeCount, [](ULONGLONG a, ULONGLONG b) { return a > b; });
    // The whole list is now sorted. PushFreeSlot appends without changing FreeSorted, so later
    // additions lie beyond that mark.
    disk->FreeSorted = disk->FreeCount;
}

ULONG VdAddFreeSlot(VdDisk *disk, ULONGLONG slot) {
    return PushFreeSlot(disk, slot);
}

ULONG VdListBlocksByOffset(VdDisk *disk, ULONG **list, ULONG *count) {
    *list = nullptr;
    *count = 0;
    auto *order = static_cast<ULONG *>(VdAllocZeroed(disk, (SIZE_T)disk->AllocatedBlocks * sizeof(ULONG)));
    if (!order)
        return VD_NO_MEMORY;
    ULONG n = 0;
    // The bound on n keeps the writes inside the array, which was sized from AllocatedBlocks.
    for (ULONG b = 0; b < disk->BlockCount && n < disk->AllocatedBlocks; b++)
        if (disk->BlockTable[b])
            order[n++] = b;
    const ULONGLONG *table = disk->BlockTable;
    VdHeapSort(order, n, [table](ULONG a, ULONG b) { return table[a] < table[b]; });
    *list = order;
    *count = n;
    return VD_OK;
}

ULONG VdParseHeaders(const VdIoOps *io, VdDisk **out, UCHAR replayLog) {
    *out = nullptr;
    auto *disk = static_cast<VdDisk *>(io->Allocate(io->Context, sizeof(VdDisk)));
    if (!disk)
        return VD_NO_MEMORY;
    // Zeroing the record comes first because VdFree may run on it after any later failure, and
    // VdRelease skips the pointers still null.
    std::memset(disk, 0, sizeof(VdDisk));
    disk->Io = *io;
    disk->ReplayLog = replayLog;
    // Zero is a valid block number, so "none" has to be set explicitly.
    disk->DirtyLow = VD_NO_BLOCK;
    disk->Vhd.BitmapBlock = VD_NO_BLOCK;

    ULONG r = VD_OK;
    // Every user fills the work buffer before reading it.
    disk->Work = static_cast<PUCHAR>(io->Allocate(io->Context, VD_WORK_BUFFER_SIZE));
    if (!disk->Work)
        r = VD_NO_MEMORY;
    if (r == VD_OK && io->GetSize(io->Context, &disk->FileSize) != VD_OK)
        r = VD_IO_ERROR;
    if (r == VD_OK) {
        UCHAR id[8] = {};
        // A file under 8 bytes is not read at all and ends as VD_NOT_VIRTUAL_DISK below.
        if (disk->FileSize >= 8)
            r = VdFileRead(disk, 0, id, 8);
        if (r == VD_OK) {
            if (disk->FileSize >= 8 && std::memcmp(id, "vhdxfile", 8) == 0)
                r = VdParseVhdx(disk);
            else if (disk->FileSize >= 512)
                r = VdParseVhd(disk);
            else
                r = VD_NOT_VIRTUAL_DISK;
        }
    }
    // A fixed VHD has no block table, hence no layout to check and no free slots.
    if (r == VD_OK && disk->BlockTable) {
        r = CheckLayout(disk);
        if (r == VD_OK && !VdIsVhd(disk) && disk->Vhdx.SpaceWithoutData)
            r = VdScanBat(disk, 1);
        // Sorted after the releases too, so the space of those blocks is reused first.
        if (r == VD_OK)
            VdSortFreeSlots(disk);
    }
    if (r != VD_OK) {
        VdFree(disk);
        return r;
    }
    *out = disk;
    return VD_OK;
}

VOID VdFree(VdDisk *disk) {
    if (!disk)
        return;
    VdRelease(disk, disk->Work);
    VdRelease(disk, disk->BlockTable);
    VdRelease(disk, disk->FreeSlots);
    VdRelease(disk, disk->Vhd.Present);
    VdRelease(disk, disk->Vhd.Bitmap);
    VdEndInPlace(disk);
    // The binding lives inside the record, so it is copied out before the record itself is freed.
    VdIoOps io = disk->Io;
    io.Free(io.Context, disk);
}
