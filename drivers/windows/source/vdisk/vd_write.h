// Writing a volume into a virtual disk: the growth of the disk and its MBR partition with the
// volume, the block-by-block copy (only written sectors when the volume can tell which), and the
// layout of a new VHDX. The volume's bytes come through VdVolumeSource, so the same code writes
// from the engine's store and, in tests and benchmarks, from plain memory.
#pragma once

#include "vd_context.h"

#define VD_COPY_BUFFER_SIZE (2u * 1024u * 1024u)
// The largest volume saved into a virtual disk: an MBR partition counts at most 2^32 - 1 sectors.
#define VD_MAX_SAVED_VOLUME 0x1FFFFFFFE00ull
// A created VHDX: its one partition starts at 2 MiB, and its BAT is sized for the largest disk.
#define VD_NEW_VHDX_PARTITION_OFFSET (2ull * 1024 * 1024)
#define VD_NEW_VHDX_LARGEST_VIRTUAL 0x200001FFE00ull

// Where the volume's bytes come from.
struct VdVolumeSource {
    PVOID Context;
    ULONGLONG Size; // bytes, a multiple of 512
    // Reads [offset, offset + length) of the volume: VD_OK or VD_IO_ERROR.
    ULONG (*Read)(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length);
    // The first run of written bytes at or after from, as [*start, *end): VD_OK, VD_OUTSIDE when
    // there is none, VD_IO_ERROR when the volume cannot tell. Null: the volume cannot tell.
    ULONG (*NextWritten)(PVOID context, ULONGLONG from, ULONGLONG *start, ULONGLONG *end);
    // Told of every byte count written into the disk (statistics); may be null.
    VOID (*Wrote)(PVOID context, ULONG bytes);
    // Whether [offset, offset + length) of the volume is known to be zeros without reading it
    // (nothing ever stored there); may be null.
    UCHAR (*KnownZero)(PVOID context, ULONGLONG offset, ULONG length);
};

// The current run of written bytes while only written data is copied (volume offsets).
struct VdRunCursor {
    UCHAR Valid;
    UCHAR HasRun;
    ULONGLONG Start;
    ULONGLONG End;
};

// May the volume in this disk grow to newSize bytes: STATUS_NOT_SUPPORTED on a GPT disk,
// STATUS_FILE_TOO_LARGE beyond what the format or the MBR can hold, STATUS_INVALID_PARAMETER for
// a size not above the partition's or not a multiple of 512, else the disk's own size limits.
NTSTATUS VdCheckGrow(VdContext *context, ULONGLONG newSize);

// Makes the disk's partition newSize bytes long: grows the virtual disk when the partition would
// not fit (and commits that growth), sets the MBR entry's sector count, and takes the new values
// into the context. The caller has checked with VdCheckGrow.
ULONG VdGrowPartition(VdContext *context, ULONGLONG newSize);

// Copies the volume's part of one block into the disk. buffer holds VD_COPY_BUFFER_SIZE bytes.
// With a cursor only the written runs are copied; an all-zero block of a dynamic disk is
// released instead of written when the rest of it reads as zeros too.
ULONG VdCopyBackendToDisk(VdContext *context, const VdVolumeSource *source, PUCHAR buffer, ULONG block,
                          VdRunCursor *cursor);

// Copies the volume into its partition: with onlyWritten (and a source that can tell) the part
// from grownFrom to the end in full and, elsewhere, the blocks holding written runs; else every
// block. Nothing is committed.
ULONG VdCopyVolume(VdContext *context, const VdVolumeSource *source, PUCHAR buffer, UCHAR onlyWritten,
                   ULONGLONG grownFrom);

// Lays out a new dynamic VHDX on the binding's (empty or overwritten) file for a volume of
// volumeSize bytes whose first sector is firstSector (it picks the partition type): identifier,
// headers, region tables, metadata and BAT, then an MBR with one partition at 2 MiB, committed.
// *context is the open disk (file as VdOpenWithBinding keeps it); the volume is not copied.
ULONG VdCreateVhdx(const VdIoOps *io, HANDLE file, ULONGLONG volumeSize, const UCHAR *firstSector, VdContext **context);
