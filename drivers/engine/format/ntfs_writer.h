// Output through the write routine the format was given.
#pragma once

#include "ntfs_layout.h"

// One call of the write routine in write mode; a length of 0 writes nothing. Moves the cursor.
NTSTATUS FmtNtfsWrite(FmtNtfsWriter *writer, const VOID *buffer, ULONG length, ULONGLONG offset);

// Writes length bytes of one value from offset on, in pieces of at most 16 KiB.
NTSTATUS FmtNtfsWriteFill(FmtNtfsWriter *writer, UCHAR value, ULONGLONG length, ULONGLONG offset);
