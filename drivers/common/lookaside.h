// Lookaside lists behind the library's own lock, and the four lists the library keeps for
// the life of the driver.
#pragma once

#include "pool.h"

#define PX_TAG_LOOKASIDE PxTag("Xlal")

// flags bit 0: a paged list guarded by a fast mutex; clear: non-paged under a spin lock.
#define PX_LOOKASIDE_PAGED 0x1u

typedef struct _PxLookaside {
    ULONG flags;
    ULONG entrySize;
    union {
        KSPIN_LOCK spinLock;
        FAST_MUTEX mutex;
    } lock;
    union {
        NPAGED_LOOKASIDE_LIST nonPaged;
        PAGED_LOOKASIDE_LIST paged;
    } list;
} PxLookaside;

// The library's lists, made by PxLookasideCreateAll at driver entry.
extern PxLookaside *PxLookasideVld; // 16 bytes "Xvld": table, object and queue descriptors
extern PxLookaside *PxLookasideHas; // 64 bytes "Xhas"
extern PxLookaside *PxLookasideMmh; // 40 bytes "Xmmh"
extern PxLookaside *PxLookasideMdh; // 48 bytes "Xmdh": PxPageSet records

NTSTATUS PxLookasideCreate(PxLookaside **out, ULONG entrySize, ULONG tag, ULONG flags);
NTSTATUS PxLookasideCreateAll();
PVOID PxLookasideAlloc(PxLookaside *lookaside);
void PxLookasideFree(PxLookaside *lookaside, PVOID *entry);
void PxLookasideDestroy(PxLookaside **lookaside);
void PxLookasideDestroyAll();
