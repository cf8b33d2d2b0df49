// File-system controls: lock, dismount, wipe-and-dismount and the volume size query.
#pragma once

#include <ntddk.h>
#include <nt/fs.h>

#define PX_TAG_BUFFER PxTag("Xbuf")

// ZwFsControlFile without buffers.
NTSTATUS PxFsControl(HANDLE handle, ULONG code);
NTSTATUS PxLockVolume(HANDLE handle);
// Opens path with full access (a directory as a directory), sends the control with the
// input buffer and no output, closes.
NTSTATUS PxFsControlByName(PCUNICODE_STRING path, ULONG code, PVOID input, ULONG inputLength);
// Locks (unless alreadyLocked), dismounts, unlocks; nothing when no file system is mounted.
NTSTATUS PxDismountVolume(HANDLE volume, BOOLEAN alreadyLocked);
NTSTATUS PxDismountVolumeByName(PCUNICODE_STRING path, BOOLEAN alreadyLocked);
// Writes one cluster of zeros at offset 0 (the boot sector goes), then dismounts. With
// lock the volume is locked first; that lock lasts until the caller closes the handle.
NTSTATUS PxWipeAndDismountVolume(HANDLE volume, BOOLEAN lock);
// FileFsSizeInformation in a non-paged block ("Xbuf") the caller frees with PxFree.
NTSTATUS PxQueryVolumeSize(HANDLE handle, ULONG unused, PFILE_FS_SIZE_INFORMATION *size);
