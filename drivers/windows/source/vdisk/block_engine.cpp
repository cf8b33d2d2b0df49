// Reading and writing virtual-disk bytes through the block table, giving blocks file space and
// taking it back, and the commit.
#include <cstring>

#include "vd_bytes.h"
#include "vd_vhd.h"
#include "vd_vhdx.h"

namespace {

// The end is compared only if the sum did not wrap. With a size of 1024, offset 512 and length 512
// just fit; an empty range at the very end fits too.
bool InsideDisk(const VdDisk *disk, ULONGLONG offset, ULONGLONG length) {
    ULONGLONG end;
    return VdAddNoWrap(offset, length, &end) && end <= disk->VirtualSize;
}

// A slot is a block's bitmap followed by its data. BlockTable holds the file offset of the data,
// FreeSlots that of the slot, so moving between them means adding or subtracting BitmapSize.
ULONGLONG SlotBytes(const VdDisk *disk) {
    return (ULONGLONG)disk->BitmapSize + disk->BlockSize;
}

// Calls step(block, offset in block, bytes, position in the caller's range) for each block piece.
template <typename Step> ULONG ForEachBlockPiece(const VdDisk *disk, ULONGLONG offset, ULONGLONG length, Step step) {
    // With 2 MB blocks, offset 3 MB and length 2 MB give two steps: block 1 from 1 MB for 1 MB,
    // then block 2 from 0 for 1 MB. The first step that does not return VD_OK ends the walk, and
    // earlier pieces stay done.
    ULONGLONG done = 0;
    while (done < length) {
        ULONGLONG at = offset + done;
        ULONG block = (ULONG)(at / disk->BlockSize);
        ULONG inBlock = (ULONG)(at % disk->BlockSize);
        ULONGLONG piece = disk->BlockSize - inBlock;
        if (piece > length - done)
            piece = length - done;
        ULONG r = step(block, inBlock, (ULONG)piece, done);
        if (r != VD_OK)
            return r;
        done += piece;
    }
    return VD_OK;
}

// Copies through disk->Work and so destroys its contents; a length of 0 does nothing.
ULONG CopyFileRange(VdDisk *disk, ULONGLONG from, ULONGLONG to, ULONGLONG length) {
    for (ULONGLONG done = 0; done < length;) {
        ULONG piece = length - done < VD_WORK_BUFFER_SIZE ? (ULONG)(length - done) : VD_WORK_BUFFER_SIZE;
        ULONG r = VdFileRead(disk, from + done, disk->Work, piece);
        if (r == VD_OK)
            r = VdFileWrite(disk, to + done, disk->Work, piece);
        if (r != VD_OK)
            return r;
        done += piece;
    }
    return VD_OK;
}

// One bit for each block: block 10 is bit 2 of byte 1. Valid only while InPlace is set, because
// the bitmap is released with it.
bool Relocated(const VdDisk *disk, ULONG block) {
    return disk->Place.Relocated[block / 8] & (1u << (block % 8));
}

} // namespace

ULONG VdReadAt(VdDisk *disk, ULONGLONG offset, PVOID buffer, ULONG length) {
    if (!InsideDisk(disk, offset, length))
        return VD_OUTSIDE;
    if (length == 0)
        return VD_OK;
    auto *out = static_cast<PUCHAR>(buffer);
    // Without a block table, disk offsets are file offsets.
    if (!disk->BlockTable)
        return VdFileRead(disk, offset, out, length);
    return ForEachBlockPiece(disk, offset, length, [&](ULONG block, ULONG inBlock, ULONG piece, ULONGLONG pos) {
        PUCHAR dst = out + pos;
        ULONGLONG data = disk->BlockTable[block];
        // An entry of 0 marks an absent block, which has no file space and reads as zeros.
        if (data == 0) {
            std::memset(dst, 0, piece);
            return (ULONG)VD_OK;
        }
        if (disk->Kind == VD_KIND_DYNAMIC_VHD)
            return VdVhdReadBlock(disk, block, inBlock, dst, piece);
        return VdFileRead(disk, data + inBlock, dst, piece);
    });
}

ULONG VdWriteAt(VdDisk *disk, ULONGLONG offset, PCVOID buffer, ULONG length) {
    if (!InsideDisk(disk, offset, length))
        return VD_OUTSIDE;
    // Writes take whole 512-byte sectors, while VdReadAt accepts any range.
    if (offset % 512 || length % 512)
        return VD_BAD_ARGUMENT;
    if (length == 0)
        return VD_OK;
    // Comes before the first data byte, so a failure here leaves the disk's contents as they were.
    ULONG r = VdUpdateVhdxHeader(disk, 1);
    if (r != VD_OK)
        return r;
    // Set before writing, so that a write failing halfway still leaves the commit its work.
    disk->MetadataDirty = 1;
    disk->DataWritten = 1;
    auto *in = static_cast<const UCHAR *>(buffer);
    if (!disk->BlockTable)
        return VdFileWrite(disk, offset, in, length);
    return ForEachBlockPiece(disk, offset, length, [&](ULONG block, ULONG inBlock, ULONG piece, ULONGLONG pos) {
        // May give the block a new place, so the table entry is read only after this call.
        ULONG p = VdPrepareBlockWrite(disk, block, inBlock, piece);
        if (p != VD_OK)
            return p;
        if (disk->BlockTable[block] == 0) {
            // The range is passed along so that only the bytes around it need zeroing.
            ULONG a = VdAllocateBlock(disk, block, inBlock, piece);
            if (a != VD_OK)
                return a;
        }
        ULONG w = VdFileWrite(disk, disk->BlockTable[block] + inBlock, in + pos, piece);
        if (w != VD_OK)
            return w;
        // The sectors are marked only after their data has been written.
        if (disk->Kind == VD_KIND_DYNAMIC_VHD)
            return VdVhdMarkWritten(disk, block, inBlock, piece);
        return (ULONG)VD_OK;
    });
}

// Only ever clears *isZero, so the caller has to set it to nonzero first; with 0 the loop does not
// run. Several ranges can be tested with the same flag.
ULONG VdIsRangeZero(VdDisk *disk, ULONGLONG offset, ULONGLONG length, UCHAR *isZero) {
    if (!InsideDisk(disk, offset, length))
        return VD_OUTSIDE;
    if (length == 0)
        return VD_OK;
    // A piece never spans two blocks, and a piece of an absent block reads as zero.
    ULONGLONG done = 0;
    while (done < length && *isZero) {
        ULONGLONG at = offset + done;
        ULONGLONG piece = disk->BlockSize - at % disk->BlockSize;
        if (piece > VD_WORK_BUFFER_SIZE)
            piece = VD_WORK_BUFFER_SIZE;
        // Three limits apply to a piece: the end of the block, the work buffer and what is left of
        // the range.
        if (piece > length - done)
            piece = length - done;
        // Absent blocks are skipped without any read.
        if (!disk->BlockTable || disk->BlockTable[at / disk->BlockSize]) {
            ULONG r = VdReadAt(disk, at, disk->Work, (ULONG)piece);
            if (r != VD_OK)
                return r;
            for (ULONGLONG i = 0; i < piece; i++)
                if (disk->Work[i]) {
                    *isZero = 0;
                    break;
                }
        }
        done += piece;
    }
    return VD_OK;
}

// Overwrites disk->Work, but clears only as much of it as one write will use. A length of 0 writes
// nothing.
ULONG VdZeroFileRange(VdDisk *disk, ULONGLONG fileOffset, ULONGLONG length) {
    ULONG chunk = length < VD_WORK_BUFFER_SIZE ? (ULONG)length : VD_WORK_BUFFER_SIZE;
    std::memset(disk->Work, 0, chunk);
    for (ULONGLONG done = 0; done < length;) {
        ULONG piece = length - done < chunk ? (ULONG)(length - done) : chunk;
        ULONG r = VdFileWrite(disk, fileOffset + done, disk->Work, piece);
        if (r != VD_OK)
            return r;
        done += piece;
    }
    return VD_OK;
}

// Gives an absent block file space, from a free slot or at the end of the data. offsetInBlock and
// length name the part the caller will write next; VdAllocateBlock does not write that part
// itself.
ULONG VdAllocateBlock(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length) {
    ULONGLONG slot;
    // Only the first FreeSorted entries may be taken; those behind them were freed since the last
    // sort and wait for the commit.
    bool reused = disk->FreeSorted > 0;
    if (reused) {
        slot = disk->FreeSlots[disk->FreeSorted - 1];
    } else {
        // It is the data that gets aligned, with the bitmap right before it. DataEnd 1000, a
        // bitmap of 512 and an alignment of 4096 put the data at 4096 and the slot at 3584.
        ULONGLONG data = VdRoundUp(disk->DataEnd + disk->BitmapSize, disk->AppendAlignment);
        slot = data - disk->BitmapSize;
        ULONGLONG slotEnd = data + disk->BlockSize;
        // The extra space is a whole number of slots within 64 MB: two for 32 MB slots, none for
        // slots above 64 MB.
        if (disk->FileSize < slotEnd + disk->Trailer) {
            // Grow well ahead so that the following appends need no resize.
            ULONGLONG ahead = (64ull << 20) / SlotBytes(disk) * SlotBytes(disk);
            ULONG r = VdSetFileSize(disk, slotEnd + disk->Trailer + ahead);
            if (r != VD_OK)
                return r;
        }
        disk->DataEnd = slotEnd;
    }
    if (disk->Kind == VD_KIND_DYNAMIC_VHD) {
        std::memset(disk->Vhd.Bitmap, 0xFF, disk->BitmapSize);
        // While the bitmap buffer and the file may disagree, the buffer belongs to no block; a
        // failed write leaves it that way.
        disk->Vhd.BitmapBlock = VD_NO_BLOCK;
        ULONG r = VdFileWrite(disk, slot, disk->Vhd.Bitmap, disk->BitmapSize);
        if (r != VD_OK)
            return r;
        disk->Vhd.BitmapBlock = block;
        VdVhdSetPresent(disk, block, true);
    }
    ULONGLONG data = slot + disk->BitmapSize;
    if (reused) {
        // A reused slot still holds old bytes. For offset 4096 and length 512, the bytes before
        // 4096 and those from 4608 to the block's end are zeroed.
        ULONG r = VdZeroFileRange(disk, data, offsetInBlock);
        ULONGLONG after = (ULONGLONG)offsetInBlock + length;
        if (r == VD_OK)
            r = VdZeroFileRange(disk, data + after, disk->BlockSize - after);
        if (r != VD_OK)
            return r;
        // The last entry fills the gap. With 3 sorted of 5, entry 4 moves to place 2, leaving 2
        // sorted of 4. This waits until the zeroing has worked, so a failure keeps the slot free.
        disk->FreeSlots[disk->FreeSorted - 1] = disk->FreeSlots[disk->FreeCount - 1];
        disk->FreeCount--;
        disk->FreeSorted--;
    }
    // The table entry comes last; after any failure above, the block is still absent.
    disk->BlockTable[block] = data;
    disk->AllocatedBlocks++;
    VdMarkDirty(disk, block);
    // Later writes during the same in-place save go straight to this block instead of moving it
    // again.
    if (disk->InPlace)
        disk->Place.Relocated[block / 8] |= (UCHAR)(1u << (block % 8));
    return VD_OK;
}

ULONG VdBeginInPlace(VdDisk *disk) {
    if (VdIsVhd(disk) || !disk->BlockTable)
        return VD_UNSUPPORTED;
    // The in-place commit sends the table pages through the log, so a log is required.
    if (disk->Vhdx.LogLength == 0)
        return VD_NOT_POSSIBLE;
    VdEndInPlace(disk);
    // One 8-byte entry for each block and one more for each full chunk, plus one. 1000 blocks with
    // a ratio of 128 give 1008 entries, 8064 bytes, 2 pages.
    ULONGLONG tableBytes = ((ULONGLONG)disk->BlockCount + disk->BlockCount / disk->Vhdx.ChunkRatio + 1) * 8;
    VdInPlaceState &place = disk->Place;
    place.PageCount = (ULONG)((tableBytes + 4095) / 4096);
    place.Relocated = static_cast<PUCHAR>(VdAllocZeroed(disk, ((SIZE_T)disk->BlockCount + 7) / 8));
    place.DirtyPages = static_cast<PUCHAR>(VdAllocZeroed(disk, ((SIZE_T)place.PageCount + 7) / 8));
    place.Wrote = 0;
    // One of the two may have been allocated, so both go through VdEndInPlace.
    if (!place.Relocated || !place.DirtyPages) {
        VdEndInPlace(disk);
        return VD_NO_MEMORY;
    }
    disk->InPlace = 1;
    return VD_OK;
}

VOID VdEndInPlace(VdDisk *disk) {
    VdRelease(disk, disk->Place.Relocated);
    VdRelease(disk, disk->Place.DirtyPages);
    disk->Place.Relocated = nullptr;
    disk->Place.DirtyPages = nullptr;
    disk->Place.PageCount = 0;
    disk->InPlace = 0;
}

// On the first in-place write to an existing block, moves it to new space. Absent blocks and
// blocks already moved need nothing.
ULONG VdPrepareBlockWrite(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length) {
    if (!disk->InPlace || block >= disk->BlockCount || disk->BlockTable[block] == 0 || Relocated(disk, block))
        return VD_OK;
    // The old space stays as it is until the commit: it goes to the unsorted free slots, which
    // nothing takes before the commit sorts them.
    ULONGLONG old = disk->BlockTable[block];
    // The entry and the count are set back because VdAllocateBlock expects an absent block and
    // counts it again.
    disk->BlockTable[block] = 0;
    disk->AllocatedBlocks--;
    ULONG r = VdAllocateBlock(disk, block, offsetInBlock, length);
    if (r != VD_OK) {
        disk->BlockTable[block] = old;
        disk->AllocatedBlocks++;
        return r;
    }
    ULONGLONG data = disk->BlockTable[block];
    ULONGLONG after = (ULONGLONG)offsetInBlock + length;
    // Only the parts around the coming write are copied; the caller fills the middle itself.
    r = CopyFileRange(disk, old, data, offsetInBlock);
    if (r == VD_OK)
        r = CopyFileRange(disk, old + after, data + after, disk->BlockSize - after);
    if (r == VD_OK)
        r = VdAddFreeSlot(disk, old - disk->BitmapSize);
    return r;
}

ULONG VdReleaseBlock(VdDisk *disk, ULONG block) {
    if (!disk->BlockTable || block >= disk->BlockCount || disk->BlockTable[block] == 0)
        return VD_BAD_ARGUMENT;
    // The step that can fail comes first, so an error leaves the block in the table.
    ULONG r = VdAddFreeSlot(disk, disk->BlockTable[block] - disk->BitmapSize);
    if (r != VD_OK)
        return r;
    disk->BlockTable[block] = 0;
    disk->AllocatedBlocks--;
    VdMarkDirty(disk, block);
    if (disk->Kind == VD_KIND_DYNAMIC_VHD) {
        VdVhdSetPresent(disk, block, false);
        // The cached bitmap must not outlive the block it was read for.
        if (disk->Vhd.BitmapBlock == block)
            disk->Vhd.BitmapBlock = VD_NO_BLOCK;
    }
    return VD_OK;
}

ULONG VdFlushBat(VdDisk *disk, UCHAR flushAfterwards) {
    // A low above the high means that nothing changed; the reset below restores that state. On an
    // error the range is kept, so another call writes it again.
    if (disk->DirtyLow > disk->DirtyHigh)
        return VD_OK;
    // Data must be durable before the table points to it.
    ULONG r = VdFlushFile(disk);
    if (r == VD_OK)
        r = VdIsVhd(disk) ? VdWriteVhdBat(disk, disk->DirtyLow, disk->DirtyHigh)
                          : VdWriteVhdxBat(disk, disk->DirtyLow, disk->DirtyHigh);
    if (r == VD_OK && flushAfterwards)
        r = VdFlushFile(disk);
    if (r != VD_OK)
        return r;
    disk->DirtyLow = VD_NO_BLOCK;
    disk->DirtyHigh = 0;
    return VD_OK;
}

namespace {

// Moves the highest blocks down into the lowest holes while the budget covers a block.
ULONG MoveBlocksDown(VdDisk *disk, ULONGLONG budget) {
    ULONGLONG slotBytes = SlotBytes(disk);
    ULONG *order = nullptr;
    ULONG count = 0;
    ULONG r = VdListBlocksByOffset(disk, &order, &count);
    if (r != VD_OK)
        return r;
    bool moved = false;
    // Each move costs one slot of the budget: 5 MB covers two slots of 2 MB.
    for (ULONG i = count; i-- > 0 && disk->FreeSorted > 0 && budget >= slotBytes;) {
        ULONG block = order[i];
        ULONGLONG start = disk->BlockTable[block] - disk->BitmapSize;
        ULONGLONG slot = disk->FreeSlots[disk->FreeSorted - 1];
        // From here on blocks only get lower and holes higher, so no later pair could gain
        // anything.
        if (slot >= start)
            break;
        r = CopyFileRange(disk, start, slot, slotBytes);
        if (r != VD_OK)
            break;
        disk->BlockTable[block] = slot + disk->BitmapSize;
        VdMarkDirty(disk, block);
        // After the full sort the lowest slot is also the last entry.
        disk->FreeCount--;
        disk->FreeSorted--;
        budget -= slotBytes;
        moved = true;
    }
    VdRelease(disk, order);
    // The table must stop pointing to the old places on disk before the data area is cut or the
    // space is used again.
    if (r == VD_OK && moved)
        r = VdFlushBat(disk, 1);
    return r;
}

// Ends the data area where the last block or structure ends.
VOID TrimDataArea(VdDisk *disk) {
    ULONGLONG used = 0;
    for (ULONG i = 0; i < disk->ClaimedCount; i++)
        if (disk->Claimed[i].End > used)
            used = disk->Claimed[i].End;
    for (ULONG b = 0; b < disk->BlockCount; b++)
        if (disk->BlockTable[b] && disk->BlockTable[b] + disk->BlockSize > used)
            used = disk->BlockTable[b] + disk->BlockSize;
    if (used >= disk->DataEnd)
        return;
    ULONGLONG slotBytes = SlotBytes(disk);
    ULONG kept = 0, keptSorted = 0;
    for (ULONG i = 0; i < disk->FreeCount; i++) {
        // A slot reaching past the new end no longer exists. The others keep their order, so the
        // sorted ones stay sorted at the front: dropping entry 2 of 5 with 3 sorted leaves 4 with
        // 2 sorted.
        if (disk->FreeSlots[i] + slotBytes > used)
            continue;
        if (i < disk->FreeSorted)
            keptSorted++;
        disk->FreeSlots[kept++] = disk->FreeSlots[i];
    }
    disk->FreeCount = kept;
    disk->FreeSorted = keptSorted;
    disk->DataEnd = used;
    // Makes VdCommit go on to its last part, which writes the VHD footer or sets the file size.
    disk->MetadataDirty = 1;
}

} // namespace

namespace {

// The changed table pages go through the log; only then is the space the save gave up free.
ULONG CommitInPlace(VdDisk *disk) {
    ULONG r = VD_OK;
    if (disk->MetadataDirty)
        r = VdUpdateVhdxHeader(disk, disk->DataWritten);
    if (r == VD_OK && disk->DirtyLow <= disk->DirtyHigh) {
        // The data is on disk before the table points to it.
        r = VdFlushFile(disk);
        if (r == VD_OK)
            r = VdCommitVhdxTablePages(disk);
    }
    // In-place mode ends on failure too, and with it both bitmaps.
    VdEndInPlace(disk);
    if (r != VD_OK)
        return r;
    disk->DirtyLow = VD_NO_BLOCK;
    disk->DirtyHigh = 0;
    // Sorting makes the given-up slots available, so it has to follow the table commit.
    VdSortFreeSlots(disk);
    TrimDataArea(disk);
    if (disk->FileSize != disk->DataEnd)
        r = VdSetFileSize(disk, disk->DataEnd);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r == VD_OK) {
        // Cleared only after the last flush, so a failed commit can be repeated.
        disk->MetadataDirty = 0;
        disk->DataWritten = 0;
    }
    return r;
}

} // namespace

ULONG VdCommit(VdDisk *disk, ULONGLONG moveBudget) {
    if (disk->InPlace)
        return CommitInPlace(disk);
    ULONG r = VD_OK;
    if (disk->MetadataDirty)
        r = VdUpdateVhdxHeader(disk, disk->DataWritten);
    // If slots were freed, the table is also flushed afterwards: on disk it must no longer point
    // to them when they are reused.
    bool haveSlots = disk->FreeCount > 0;
    if (r == VD_OK)
        r = VdFlushBat(disk, haveSlots ? 1 : 0);
    if (r == VD_OK && haveSlots && disk->BlockTable) {
        VdSortFreeSlots(disk);
        // A budget below one slot cannot move anything, so listing the blocks is skipped.
        if (moveBudget >= SlotBytes(disk))
            r = MoveBlocksDown(disk, moveBudget);
        if (r == VD_OK)
            TrimDataArea(disk);
    }
    if (r != VD_OK || !disk->MetadataDirty)
        return r;
    if (VdIsVhd(disk))
        r = VdWriteVhdFooter(disk);
    else if (disk->FileSize != disk->DataEnd)
        r = VdSetFileSize(disk, disk->DataEnd);
    if (r == VD_OK)
        r = VdFlushFile(disk);
    if (r == VD_OK) {
        disk->MetadataDirty = 0;
        disk->DataWritten = 0;
    }
    return r;
}

ULONG VdCheckVirtualSize(VdDisk *disk, ULONGLONG newVirtualSize) {
    if (newVirtualSize <= disk->VirtualSize || newVirtualSize % 512)
        return VD_BAD_ARGUMENT;
    if (newVirtualSize > disk->LargestVirtualSize)
        return VD_TOO_LARGE;
    // Rounds up, since a partly used last block needs an entry too: 5 MB in 2 MB blocks makes 3.
    if ((newVirtualSize + disk->BlockSize - 1) / disk->BlockSize > disk->LargestBlockCount)
        return VD_TOO_MANY_BLOCKS;
    return VD_OK;
}

ULONG VdGrowDisk(VdDisk *disk, ULONGLONG newVirtualSize) {
    ULONG r = VdCheckVirtualSize(disk, newVirtualSize);
    if (r == VD_OK)
        r = VdIsVhd(disk) ? VdGrowVhd(disk, newVirtualSize) : VdGrowVhdx(disk, newVirtualSize);
    if (r != VD_OK)
        return r;
    // Only a successful growth is marked for the next commit.
    disk->MetadataDirty = 1;
    disk->DataWritten = 1;
    return VD_OK;
}

// Grows the block table to count entries; new entries are absent.
ULONG VdGrowBlockTable(VdDisk *disk, ULONG count) {
    // Zeroed memory makes the new entries absent. count must not be below BlockCount, as that many
    // entries are copied. BlockCount itself is not changed here, and if memory runs out the old
    // table stays in use.
    auto *grown = static_cast<ULONGLONG *>(VdAllocZeroed(disk, (SIZE_T)count * sizeof(ULONGLONG)));
    if (!grown)
        return VD_NO_MEMORY;
    if (disk->BlockTable)
        std::memcpy(grown, disk->BlockTable, (SIZE_T)disk->BlockCount * sizeof(ULONGLONG));
    VdRelease(disk, disk->BlockTable);
    disk->BlockTable = grown;
    return VD_OK;
}
