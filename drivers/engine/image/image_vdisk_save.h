// Saving memory volumes loaded from virtual disks back into VHD and VHDX files, writing a volume
// into a new VHDX, and creating a formatted VHDX file. The format work is the virtual-disk
// writer's (vd_write.h); this is its binding to the store, its dirty map and busy flag.
#pragma once

#include <ntddk.h>

#include "image/image_copy.h"

struct TvBackend;
struct VdContext;

// Whether the backend's volume fits a virtual disk's partition: STATUS_INVALID_DEVICE_STATE for a
// backend without a memory store, STATUS_FILE_TOO_LARGE above 2 TiB - 512, STATUS_INVALID_PARAMETER
// for a size that is not whole sectors.
NTSTATUS ImgCheckVhdSize(TvBackend *backend);

// Writes the volume into the disk and commits with the move budget (bytes of blocks the commit
// may move down into holes). With onlyWritten only the sectors of the dirty map (unless it was
// lost); with track the partition grows to a larger volume and the dirty map is cleared, and set
// lost again when the commit fails. The store is busy while its data is copied. buffer holds
// VD_COPY_BUFFER_SIZE bytes. STATUS_DEVICE_BUSY: the volume and its partition differ in size in a
// way this write may not mend.
NTSTATUS ImgWriteVirtualDisk(TvBackend *backend, VdContext *disk, PUCHAR buffer, UCHAR onlyWritten, UCHAR track,
                             ULONGLONG budget);

// Saves a volume loaded from a VHD or VHDX into file, a virtual disk of the same kind whose data
// partition starts where the volume's did and is no longer than the volume (else
// STATUS_FILE_INVALID). A budget that is not 0 is at least two blocks. On success *opened (when
// not null) receives the disk opened on file, else it is closed. The caller holds imageMutex.
NTSTATUS ImgSaveVirtualDisk(TvBackend *backend, HANDLE file, ULONG onlyWritten, ULONGLONG budget, VdContext **opened);

// An incremental save of a volume loaded from a VHD or VHDX into its own bound file, in place, so
// that a kill at any moment leaves the old disk or the new one: a VHDX gives the changed blocks new
// space and changes its block table through its log; a VHD's writes go through the journal beside
// it (image_journal.h). STATUS_NOT_SUPPORTED: the save cannot be made so (a volume grown since the
// last save, changes too many for the VHDX log), the file holds the old disk, and the dirty map is
// lost; the caller saves through a copy. Any failure closes the kept disk. The caller holds
// imageMutex; checkAccess is for the journal made beside target.
NTSTATUS ImgSaveVirtualDiskInPlace(TvBackend *backend, PCUNICODE_STRING target, BOOLEAN checkAccess);

// The ranges of source, the volume's own VHD or VHDX file, that a full save of the volume writes
// again whole: the part inside the volume's partition of every block with file space, as the disk
// read from source places them, sorted and apart. A copy of the image that such a save starts from
// may leave them out. *ranges is pool memory the caller frees; it is null and *count 0 when source
// holds no disk of the volume's kind and place, or memory is short (the copy is then whole).
void ImgFullSaveRewrites(TvBackend *backend, HANDLE source, ImgFileRange **ranges, ULONG *count);

// Writes the volume into a new dynamic VHDX on file (rewritten whole): one MBR partition at 2 MiB
// typed after the volume's file system. The caller holds imageMutex.
NTSTATUS ImgWriteNewVhdx(TvBackend *backend, HANDLE file);

// Creates the VHDX file at path holding the volume of backend, a memory volume nothing else
// uses (the create-image request's, formatted). *created tells whether the file was made or
// overwritten; the caller deletes it after a failure then.
NTSTATUS ImgCreateVirtualDiskFile(PCUNICODE_STRING path, TvBackend *backend, UCHAR *created);

// May the volume of a backend loaded from a virtual disk grow to newSize: the disk's answer
// (VdCheckGrow), on the backend's open disk or on one opened from its image path for the purpose
// (STATUS_FILE_INVALID when that fails), for newSize and for the whole 2 MiB the store then
// takes on. Success for any other backend. Takes imageMutex.
NTSTATUS ImgCheckVirtualDiskGrowth(TvBackend *backend, ULONGLONG newSize);
