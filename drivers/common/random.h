// The library's random 32-bit numbers: each draw hashes the system time mixed with the
// state, replaces the state with the digest and runs the platform generator on it.
#pragma once

#include <ntddk.h>

ULONG PxRandom32();
// count draws stored in order; STATUS_INVALID_PARAMETER for a null array.
NTSTATUS PxFillRandom(ULONG count, PULONG words);
