// The record of one parsed virtual disk and the block engine shared by VHD and VHDX: reads and
// writes through the block table, file space for new blocks, release of blocks, the table write
// and the commit that makes the file consistent and as short as possible.
#pragma once

#include "vd_io.h"

enum : ULONG {
    VD_KIND_FIXED_VHD = 1,
    VD_KIND_DYNAMIC_VHD = 2,
    VD_KIND_VHDX_ALLOCATED = 3, // blocks left allocated ("fixed" VHDX)
    VD_KIND_VHDX_DYNAMIC = 4,
};

#define VD_NO_BLOCK 0xFFFFFFFFu
#define VD_WORK_BUFFER_SIZE (1024u * 1024u)
#define VD_MAX_CLAIMED_RANGES 5

struct VdRange {
    ULONGLONG Start;
    ULONGLONG End;
};

struct VdVhdState {
    UCHAR Footer[512]; // the valid footer, written back at every commit
    ULONGLONG BatOffset;
    ULONG MaxTableEntries;
    PUCHAR Present;        // one bit per table entry: every sector of the block is present
    PUCHAR Bitmap;         // the one sector bitmap kept in memory
    ULONG BitmapBlock;     // whose bitmap Bitmap holds, VD_NO_BLOCK for none
    UCHAR FooterCopyStale; // a resize changed the footer: rewrite the copy at offset 0 too
};

struct VdVhdxState {
    ULONG CurrentSlot; // 0: header at 64 KiB, 1: at 128 KiB
    ULONGLONG Sequence;
    UCHAR FileWriteGuid[16];
    UCHAR DataWriteGuid[16];
    ULONGLONG LogOffset;
    ULONG LogLength;
    ULONGLONG BatOffset;
    ULONGLONG SizeItemPosition; // file offset of the virtual-size item's value
    ULONG ChunkRatio;
    ULONG SpaceWithoutData; // blocks with file space whose state is not fully present
    UCHAR HeaderRenewed;
    UCHAR DataGuidRenewed;
    UCHAR LogGuid[16]; // of the header in use: not zero while the log holds writes to replay
};

// An in-place save of a VHDX (VdBeginInPlace): blocks written get new file space, so the file's
// block table points at the old data until the commit changes the table pages at once.
struct VdInPlaceState {
    PUCHAR Relocated;  // one bit per block: its file space was given during this save
    PUCHAR DirtyPages; // one bit per 4 KiB page of the block table changed
    ULONG PageCount;
    ULONGLONG Wrote; // bytes written into the file since VdBeginInPlace, log and metadata included
};

struct VdDisk {
    VdIoOps Io;
    ULONG Kind;
    ULONGLONG VirtualSize;
    ULONGLONG LargestVirtualSize;
    ULONG BlockSize;
    ULONG BlockCount;
    ULONG LargestBlockCount;
    ULONG AllocatedBlocks;
    ULONGLONG FileSize;
    ULONGLONG DataEnd;
    ULONG BitmapSize;
    ULONG BlockAlignment;
    ULONG AppendAlignment;
    ULONG Trailer;
    ULONGLONG *BlockTable; // file offset of each block's data, 0 when absent; null for fixed VHD
    ULONG DirtyLow;
    ULONG DirtyHigh;
    UCHAR Dynamic;
    UCHAR MetadataDirty;
    UCHAR DataWritten;
    ULONGLONG *FreeSlots; // [0, FreeSorted) in descending order, then unsorted releases
    ULONG FreeCount;
    ULONG FreeSorted;
    ULONG FreeCapacity;
    PUCHAR Work; // VD_WORK_BUFFER_SIZE bytes
    VdRange Claimed[VD_MAX_CLAIMED_RANGES];
    ULONG ClaimedCount;
    VdVhdState Vhd;
    VdVhdxState Vhdx;
    UCHAR InPlace;
    VdInPlaceState Place;
    UCHAR ReplayLog; // the parse may replay a VHDX log
};

inline bool VdIsVhd(const VdDisk *disk) {
    return disk->Kind == VD_KIND_FIXED_VHD || disk->Kind == VD_KIND_DYNAMIC_VHD;
}

// Reads the image (VHD or VHDX), then checks that blocks and structures do not overlap and
// collects the holes as free slots. On failure everything is freed and *disk stays null. Only
// reads, unless replayLog: a VHDX log a save left in use is then replayed into the file first
// (VD_LOG_IN_USE without it).
ULONG VdParseHeaders(const VdIoOps *io, VdDisk **disk, UCHAR replayLog = 0);
VOID VdFree(VdDisk *disk);

ULONG VdReadAt(VdDisk *disk, ULONGLONG offset, PVOID buffer, ULONG length);
ULONG VdWriteAt(VdDisk *disk, ULONGLONG offset, PCVOID buffer, ULONG length);
ULONG VdIsRangeZero(VdDisk *disk, ULONGLONG offset, ULONGLONG length, UCHAR *isZero);
ULONG VdZeroFileRange(VdDisk *disk, ULONGLONG fileOffset, ULONGLONG length);
ULONG VdAllocateBlock(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length);
ULONG VdReleaseBlock(VdDisk *disk, ULONG block);
ULONG VdFlushBat(VdDisk *disk, UCHAR flushAfterwards);
ULONG VdCommit(VdDisk *disk, ULONGLONG moveBudget);
ULONG VdCheckVirtualSize(VdDisk *disk, ULONGLONG newVirtualSize);
ULONG VdClaimRange(VdDisk *disk, ULONGLONG start, ULONGLONG end);
// Grows the virtual disk after VdCheckVirtualSize; the caller commits.
ULONG VdGrowDisk(VdDisk *disk, ULONGLONG newVirtualSize);

// An in-place save of a VHDX: from VdBeginInPlace (VD_UNSUPPORTED for a VHD, VD_NOT_POSSIBLE for
// a VHDX without a log) to VdCommit (which ends it either way), no block the file's table points
// to is written over; the commit then writes the changed table pages through the VHDX log, so that
// a kill at any moment leaves the old disk or the new one. VD_NOT_POSSIBLE from the commit: the
// pages do not fit the log, and the file still holds the old disk. A disk whose in-place save
// failed is closed, not used again.
ULONG VdBeginInPlace(VdDisk *disk);
VOID VdEndInPlace(VdDisk *disk);
// Before [offsetInBlock, offsetInBlock + length) of a block that has file space is written whole
// during an in-place save: the block gets new space, holding its old bytes outside that range.
ULONG VdPrepareBlockWrite(VdDisk *disk, ULONG block, ULONG offsetInBlock, ULONG length);

// Shared by the format readers and the engine.
ULONG VdFileRead(VdDisk *disk, ULONGLONG offset, PVOID buffer, ULONG length);
ULONG VdFileWrite(VdDisk *disk, ULONGLONG offset, PCVOID buffer, ULONG length);
ULONG VdSetFileSize(VdDisk *disk, ULONGLONG size);
ULONG VdFlushFile(VdDisk *disk);
PVOID VdAllocZeroed(VdDisk *disk, SIZE_T bytes);
VOID VdRelease(VdDisk *disk, PVOID block);
VOID VdMarkDirty(VdDisk *disk, ULONG block);
// Free slots: sorting puts the lowest last; a released slot waits unsorted for the next sort.
VOID VdSortFreeSlots(VdDisk *disk);
ULONG VdAddFreeSlot(VdDisk *disk, ULONGLONG slot);
// Replaces the block table by one of count entries (the new ones absent); BlockCount is the caller's.
ULONG VdGrowBlockTable(VdDisk *disk, ULONG count);
// Allocated blocks in ascending order of file offset; the caller frees the list.
ULONG VdListBlocksByOffset(VdDisk *disk, ULONG **list, ULONG *count);
