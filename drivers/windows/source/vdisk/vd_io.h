// The host binding of the virtual-disk code and its result codes. Every file access, allocation
// and random number goes through VdIoOps, so the same readers and writers run in the engine and
// in tvapi's probe.
#pragma once

#include <nt/status.h>
#include <nt/types.h>

// Each routine takes the binding's context first and returns VD_OK or VD_IO_ERROR.
typedef ULONG (*VdReadRoutine)(PVOID context, ULONGLONG offset, PVOID buffer, ULONG length);
typedef ULONG (*VdWriteRoutine)(PVOID context, ULONGLONG offset, PCVOID buffer, ULONG length);
typedef ULONG (*VdGetSizeRoutine)(PVOID context, ULONGLONG *size);
typedef ULONG (*VdSetSizeRoutine)(PVOID context, ULONGLONG size);
typedef ULONG (*VdFlushRoutine)(PVOID context);
// Returns a block or null; callers clear what they need themselves.
typedef PVOID (*VdAllocateRoutine)(PVOID context, SIZE_T bytes);
typedef VOID (*VdFreeRoutine)(PVOID context, PVOID block);
// Random bytes (GUIDs); the result is not used.
typedef ULONG (*VdFillRoutine)(PVOID context, PVOID buffer, ULONG length);

struct VdIoOps {
    PVOID Context;
    VdReadRoutine Read;
    VdWriteRoutine Write;
    VdGetSizeRoutine GetSize;
    VdSetSizeRoutine SetSize;
    VdFlushRoutine Flush;
    VdAllocateRoutine Allocate;
    VdFreeRoutine Free;
    VdFillRoutine Fill;
};
static_assert(sizeof(VdIoOps) == 9 * sizeof(PVOID), "nine pointer-sized entries");

// Result codes of every Vd routine that does not return an NTSTATUS.
enum : ULONG {
    VD_OK = 0,
    VD_NOT_VIRTUAL_DISK = 1,
    VD_IO_ERROR = 2,
    VD_NO_MEMORY = 3,
    VD_DAMAGED = 4,
    VD_DIFFERENCING = 5,
    VD_LOG_IN_USE = 6,
    VD_SECTOR_4K = 7,
    VD_UNSUPPORTED = 8,
    VD_TOO_LARGE = 9,
    VD_NOT_POSSIBLE = 10,
    VD_TOO_MANY_BLOCKS = 11,
    VD_OUTSIDE = 12,
    VD_BAD_ARGUMENT = 13,
};

NTSTATUS VdResultToStatus(ULONG result);

// True when the file looks like a VHD or VHDX image: "vhdxfile" or "conectix" at offset 0, or
// "conectix" in the last sector (a fixed VHD) unless the file is a native image.
BOOLEAN VdProbeSignature(const VdIoOps *io, ULONGLONG fileSize);
