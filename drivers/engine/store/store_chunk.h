// The unit of store memory: one 2 MiB chunk of a chunk-table store, or one extent of an
// extent-tree store. Both are mapped page-MDL memory.
#pragma once

#include <ntddk.h>

#include "pages.h"

#define STORE_CHUNK_SHIFT 21
#define STORE_CHUNK_SIZE (1ull << STORE_CHUNK_SHIFT)
#define STORE_PAGE_SIZE 4096u
#define STORE_PAGES_PER_CHUNK (STORE_CHUNK_SIZE / STORE_PAGE_SIZE)
#define STORE_TABLE_SHIFT 12
#define STORE_TABLE_ENTRIES (1u << STORE_TABLE_SHIFT)
#define STORE_DIRECTORY_ENTRIES 0x8000u
#define STORE_MAX_CHUNKS 0x8000000ull // 256 TiB

// chunkFlags
#define STORE_CHUNK_PARTIAL_MDL 0x1u  // the MDL is a partial MDL this record owns
#define STORE_CHUNK_USER_MAPPING 0x2u // mapped into the kept system process's user space

#define STORE_TAG_DIRECTORY PxTag("TVrd")
#define STORE_TAG_TABLE PxTag("TVrc")
#define STORE_TAG_CHUNK PxTag("TVip")
#define STORE_TAG_EXTENT_ARRAY PxTag("TVra")
#define STORE_TAG_TREE PxTag("TVrt")
#define STORE_TAG_TOUCHED PxTag("TVrw")

struct StoreChunk {
    PMDL mdl;
    PVOID address;
    ULONG length;
    ULONG chunkFlags;
    ULONGLONG base;                                     // store offset of the first byte
    PxPageSet *pages;                                   // the set the pages came from, when this record owns it
    ULONGLONG writtenPages[STORE_PAGES_PER_CHUNK / 64]; // chunk-table mode: page holds written data
    // Extent-tree mode: one bit per 2 MiB block of the extent, set once a write reached it.
    // Memory no write reached holds only the zeros it came with.
    ULONGLONG *touchedBlocks;
    ULONG generation;     // times the chunk went from no page written to some
    ULONGLONG emptySince; // interrupt time when it last became empty; 0 until then
    LIST_ENTRY emptyLink;
    UCHAR onEmptyList;
    // Transfers that took the chunk under storeLock and still copy to or from it; the
    // release thread leaves a chunk alone while any does.
    LONG volatile users;
};
