// PxBitmap: a growable bit array with its own lock. The engine keeps one per backend as
// the dirty-sector map (one bit per 512-byte sector).
#pragma once

#include "pool.h"

#define PX_TAG_BITMAP PxTag("Xbmp")
#define PX_TAG_BITMAP_DATA PxTag("Xbmd")

// The object owns its bits buffer and frees it when it replaces it.
#define PX_BITMAP_OWNS_BITS 0x2u
// Spin lock and non-paged bits, usable up to DISPATCH_LEVEL; else a fast mutex and paged bits.
#define PX_BITMAP_SPIN_LOCK 0x4u

typedef struct _PxBitmap {
    PUCHAR bits; // bit i is bit (i mod 8) of byte i / 8
    ULONG64 bitCount;
    ULONG flags;
    union {
        FAST_MUTEX mutex;
        KSPIN_LOCK spinLock;
    } lock;
} PxBitmap;

// A new bitmap of bitCount clear bits; flags may hold PX_BITMAP_SPIN_LOCK.
NTSTATUS PxBitmapCreate(PxBitmap **out, ULONG64 bitCount, ULONG flags);
// Frees the bitmap (and its bits when it owns them) and clears the slot.
void PxBitmapDestroy(PxBitmap **bitmap);

// Sets bits [first, first + count) with no lock and no checks.
NTSTATUS PxBitmapSetRange(PxBitmap *bitmap, ULONG64 first, ULONG64 count);
NTSTATUS PxBitmapMarkRange(PxBitmap *bitmap, ULONG64 first, ULONG64 count);
// The first run of set bits at or after first; STATUS_RANGE_NOT_FOUND when there is none.
NTSTATUS PxBitmapFindSet(PxBitmap *bitmap, ULONG64 first, ULONG64 *start, ULONG64 *length);
NTSTATUS PxBitmapClearAll(PxBitmap *bitmap);
NTSTATUS PxBitmapGrow(PxBitmap *bitmap, ULONG64 newBitCount);
