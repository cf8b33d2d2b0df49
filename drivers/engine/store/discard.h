// Discard (TRIM) of a dynamic memory volume: discarded bytes read as zeros, pages
// discarded whole are forgotten, and chunks left with no written page go on the empty
// list, from which the release thread gives their memory back.
#pragma once

#include <ntddk.h>

struct TvStore;

// One discarded range, laid out as a data-set-management range: byte offset, byte length.
struct StoreDataSetRange {
    ULONGLONG StartingOffset;
    ULONGLONG LengthInBytes;
};
static_assert(sizeof(StoreDataSetRange) == 16);

// Ranges of length 0 or starting at or past the end are skipped; a range running past the
// end is cut there. STATUS_NOT_SUPPORTED unless the store is a chunk table with discard.
NTSTATUS StoreDiscardRange(TvStore *store, const StoreDataSetRange *ranges, ULONG count);
// The same for a caller that holds the busy flag itself (no write or discard is in flight).
NTSTATUS StoreDiscardRangeExclusive(TvStore *store, const StoreDataSetRange *ranges, ULONG count);
