// Giving store memory back. Memory is always zero-filled before its pages go back.
#include "store_internal.h"

#include "lookaside.h"

// The MDLs go while the record that lists them still exists. Clearing the caller's pointer makes a
// second call do nothing.
void StoreFreePageSet(PxPageSet **pages) {
    if (*pages == nullptr) {
        return;
    }
    PxFreePageMdls(&(*pages)->mdls, (*pages)->mdlCount);
    PVOID entry = *pages;
    PxLookasideFree(PxLookasideMdh, &entry);
    *pages = nullptr;
}

// Zeroing needs the mapping, so it comes before the unmap. StatsAllocatedMemory is left alone
// here; StoreFreeChunk is the variant that also takes the chunk off that count.
void StoreDiscardChunk(StoreChunk *chunk) {
    if (chunk->address != nullptr) {
        StoreChunkZero(chunk, 0, chunk->length);
        StoreUnmapChunk(chunk->mdl, chunk->address);
        chunk->address = nullptr;
    }
    StoreFreeChunkNode(chunk);
}

// The length has to be read first, because the discard frees the record that holds it.
void StoreFreeChunk(StoreChunk *chunk) {
    InterlockedAdd64(&StatsAllocatedMemory, -(LONG64)chunk->length);
    StoreDiscardChunk(chunk);
}

// Wipes and unmaps but keeps the record and its pages. Clearing address makes a repeated call
// harmless.
void StoreWipeExtent(StoreChunk *extent) {
    if (extent->address != nullptr) {
        for (ULONG block = 0; (ULONGLONG)block << STORE_CHUNK_SHIFT < extent->length; block++) {
            // Without a bitmap every block is zeroed, since nothing tells which ones were written.
            // Otherwise block 70, for example, is looked up as bit 6 of word 1.
            if (extent->touchedBlocks == nullptr || (extent->touchedBlocks[block / 64] & (1ull << (block % 64)))) {
                ULONG at = block << STORE_CHUNK_SHIFT;
                ULONG rest = extent->length - at;
                // The last block may be partial: in a 5 MiB extent block 2 starts at 4 MiB and
                // only 1 MiB is zeroed.
                StoreChunkZero(extent, at, rest < STORE_CHUNK_SIZE ? rest : (ULONG)STORE_CHUNK_SIZE);
            }
        }
        StoreUnmapChunk(extent->mdl, extent->address);
        extent->address = nullptr;
    }
}

// Neither wipes nor unmaps; both must be done before the pages go back. Freeing a partial MDL
// releases only the descriptor, not the pages it describes.
void StoreFreeChunkNode(StoreChunk *extent) {
    if (extent->chunkFlags & STORE_CHUNK_PARTIAL_MDL) {
        IoFreeMdl(extent->mdl);
    }
    StoreFreePageSet(&extent->pages);
    PxFree(extent->touchedBlocks);
    PxFree(extent);
}

// Takes no lock, so nothing may still be using the store.
void StoreFreeAllChunks(TvStore *store) {
    if (store->directory != nullptr) {
        // Rounded up so that a partly used last table is visited too: 5000 chunks at 4096 per
        // table give 2 tables.
        ULONGLONG tables = (store->chunkCapacity + STORE_TABLE_ENTRIES - 1) / STORE_TABLE_ENTRIES;
        for (ULONGLONG t = 0; t < tables && t < store->directorySize; t++) {
            StoreChunk **table = store->directory[t];
            for (ULONG i = 0; table != nullptr && i < STORE_TABLE_ENTRIES; i++) {
                if (table[i] != nullptr) {
                    StoreFreeChunk(table[i]);
                }
            }
            PxFree(table);
        }
        PxFree(store->directory);
        store->allocatedChunks = 0;
        store->allocatedBytes = 0;
    }
    // Extents own only the page sets of growth; their bytes were counted when added.
    for (ULONG i = 0; i < store->extentCount; i++) {
        StoreChunk *extent = store->extents[i];
        // Counted off before StoreFreeChunkNode, which frees the page set that holds totalBytes.
        if (extent->pages != nullptr) {
            InterlockedAdd64(&StatsAllocatedMemory, -(LONG64)extent->pages->totalBytes);
        }
        StoreFreeChunkNode(extent);
    }
    PxFree(store->extents);
    store->extentCount = 0;
    store->extentSlots = 0;
    StoreTreeFreeIndex(store->extentIndex);
    store->extentIndex = nullptr;
    if (store->pageSet != nullptr) {
        InterlockedAdd64(&StatsAllocatedMemory, -(LONG64)store->pageSet->totalBytes);
        StoreFreePageSet(&store->pageSet);
    }
}
