// Formatting a store: the formatter's writers reach a byte range of a store through
// FormattingWriteStore, with the store write-protected against everything else while they work.
#pragma once

#include <ntddk.h>

#include "format/format.h"

struct TvStore;

// Built on the formatting caller's stack and handed to the writers. Offsets the writers
// pass to FormattingWriteStore are relative to BaseOffset.
struct FormattingIoContext {
    TvStore *Store;
    ULONGLONG BaseOffset;
};

#define FORMATTING_OPTION_ZERO_FILL 0x1u

// Whether FormattingFormatStore will format [offset, offset + length) of the store (length 0: to
// its end) with spec and label: the request's range and code and the writer's whole plan,
// with nothing written. STATUS_SUCCESS, or the status the format would fail with.
NTSTATUS FormattingCheckStore(TvStore *store, ULONG spec, PCSTR label, ULONGLONG offset, ULONGLONG length);
// Formats [offset, offset + length) of the store (length 0: to its end) with the file
// system of spec (as FmtFormatRange); FORMATTING_OPTION_ZERO_FILL zeroes the range first, once
// FormattingCheckStore has passed.
NTSTATUS FormattingFormatStore(TvStore *store, ULONG options, ULONG spec, PCSTR label, ULONGLONG offset,
                               ULONGLONG length);
// The write routine over an FormattingIoContext: mode 0 writes, anything else reads.
NTSTATUS FormattingWriteStore(PVOID context, PVOID buffer, ULONG length, ULONGLONG offset, UCHAR mode);
