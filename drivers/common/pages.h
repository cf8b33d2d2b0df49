// Physical pages for the memory store in MDL-sized pieces on a chosen NUMA node, their
// mapping into the current process, and MDL locking.
#pragma once

#include "pool.h"

// The largest multiple of 8 KiB that an MDL's 32-bit byte count holds.
#define PX_MAX_MDL_BYTES 0xFFFFE000ULL
#define PX_MAX_PAGE_PIECES 0x1FFFFFFFULL

// PxAllocatePages flags.
#define PX_PAGES_ALL_OR_NOTHING 0x1u // else a short set is kept
#define PX_PAGES_LOCAL_NODE_ONLY 0x2u
#define PX_PAGES_ZEROED 0x4u // the pages read as zeros; else their contents are whatever they held

// An entry of the library's 48-byte lookaside list (PxLookasideMdh).
typedef struct _PxPageSet {
    ULONG state;
    PMDL *mdls; // non-paged array, one slot per MDL
    ULONG mdlCount;
    ULONG64 totalBytes;
    PVOID user[2]; // for the set's owner
} PxPageSet;
static_assert(sizeof(PxPageSet) == 48);

NTSTATUS PxLockPages(PMDL mdl);
void PxUnlockMdlChain(PMDL *head);
PxPageSet *PxAllocatePages(ULONG64 size, ULONG flags, ULONG node);
void PxFreePageMdls(PMDL **mdls, ULONG count);
NTSTATUS PxMapMdl(PMDL mdl, PVOID *address);
void PxUnmapMdl(PEPROCESS process, PMDL mdl, PVOID address);
// Available physical pages, 0 when the query fails.
ULONG PxGetAvailablePages();
