// The engine's kernel binding of the virtual-disk code: file routines over an image file handle
// kept in the VdContext, pool through the library's hooks, random bytes from PxRandom32.
#pragma once

#include <ntddk.h>

#include "vd_context.h"

ULONG VdIoRead(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length);
ULONG VdIoWrite(PVOID context, ULONGLONG offset, PCVOID buffer, ULONG length);
ULONG VdIoGetSize(PVOID context, ULONGLONG *size);
ULONG VdIoSetSize(PVOID context, ULONGLONG size);
ULONG VdIoFlush(PVOID context);
PVOID VdIoAllocate(PVOID context, SIZE_T bytes);
VOID VdIoFree(PVOID context, PVOID block);
// 8 bytes per pair of draws: the first draw is the high half of a little-endian u64.
ULONG VdIoRandomFill(PVOID context, PVOID buffer, ULONG length);

// Opens the virtual disk on an image file handle (owned by the caller, kept in the context).
NTSTATUS VdOpen(HANDLE file, VdContext **context, ULONG *problem);
// VdOpen of a file open for writing: a VHDX log a save left in use is replayed first.
NTSTATUS VdOpenWritable(HANDLE file, VdContext **context, ULONG *problem);
// Lays out a new VHDX on the file for a volume (VdCreateVhdx); a result code.
ULONG VdCreateOnFile(HANDLE file, ULONGLONG volumeSize, const UCHAR *firstSector, VdContext **context);
// True when the open file of the given size looks like a VHD or VHDX image; only reads.
BOOLEAN VdProbeHandle(HANDLE file, ULONGLONG size);
// True when the file at path looks like a VHD or VHDX image; checkAccess opens it as the
// requester. The file is always closed again.
BOOLEAN VdProbeFile(PCUNICODE_STRING path, BOOLEAN checkAccess);
