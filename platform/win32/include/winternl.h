// The status-to-error translation the system applies to a completed request.
#pragma once

#include "minwindef.h"

extern "C" {
// The Win32 code for an NTSTATUS; statuses without a documented code give
// ERROR_MR_MID_NOT_FOUND (317).
ULONG RtlNtStatusToDosError(NTSTATUS Status);
}

// A user-mode APC routine as the system calls it for a kernel-queued APC:
// (NormalContext, SystemArgument1, SystemArgument2).
typedef VOID (*PPS_APC_ROUTINE)(PVOID ApcArgument1, PVOID ApcArgument2, PVOID ApcArgument3);
