// Memory volumes loaded from virtual disks (VHD, VHDX): opening the disk on the image
// file, copying its allocated blocks into the store, and closing it with the backend.
#pragma once

#include <ntddk.h>

struct TvBackend;
struct VdContext;

// Opens the virtual disk on file for a volume with these mount flags. Only memory volumes
// without hard-disk emulation take one: else STATUS_NOT_SUPPORTED with problem 1 (not a
// memory volume) or 19 (hard disk). VdOpen's own refusals keep its status and problem.
// *size is the volume's size (its data partition, or the whole disk). Nothing is written.
NTSTATUS ImgOpenVirtualDisk(HANDLE file, ULONG mountFlags, VdContext **disk, ULONGLONG *size, ULONG *problem);

// Binds an opened virtual disk to its backend: kind flag, context and data offset.
void ImgBindVirtualDisk(TvBackend *backend, VdContext *disk);

// Copies the allocated blocks of the backend's virtual disk into its store; all-zero
// pieces and absent blocks allocate nothing.
NTSTATUS ImgFillFromVirtualDisk(TvBackend *backend);

// Closes the backend's virtual disk, if any (the image file stays the backend's).
void ImgCloseVirtualDisk(TvBackend *backend);
