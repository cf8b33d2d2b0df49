// What the formatter and the other layers read of a store.
#include "store_internal.h"

// The size can grow while this runs. The read is a single 64-bit access but orders nothing else,
// so seeing a new size says nothing about other fields.
ULONGLONG StoreGetSize(const TvStore *store) {
    return (ULONGLONG)ReadNoFence64(&store->size);
}

USHORT StoreGetSectorSize(const TvStore *store) {
    return store->sectorSize;
}

// The busy flag lives in the same word, so the change must be interlocked: a plain read and write
// back could undo a StoreBeginExclusive running at the same time.
void StoreSetWriteProtected(TvStore *store, BOOLEAN on) {
    if (on) {
        InterlockedOr(&store->flags, STORE_WRITE_PROTECTED);
    } else {
        InterlockedAnd(&store->flags, ~(LONG)STORE_WRITE_PROTECTED);
    }
}

BOOLEAN StoreIsWriteProtected(const TvStore *store) {
    return (StoreFlags(store) & STORE_WRITE_PROTECTED) != 0;
}

BOOLEAN StoreDiscardEnabled(TvStore *store) {
    if (!store->memory) {
        return FALSE;
    }
    // Taken and dropped so that the flag is read after any store-lock holder that set it.
    KIRQL irql;
    KeAcquireSpinLock(&store->storeLock, &irql);
    KeReleaseSpinLock(&store->storeLock, irql);
    return store->discardEnabled != 0;
}

// Returned even when the map is lost; check StoreDirtyMapLost before relying on its bits.
StoreDirtyMap *StoreGetDirtyMap(TvStore *store) {
    return store->dirtyMap;
}

BOOLEAN StoreDirtyMapLost(const TvStore *store) {
    return store->dirtyMapLost;
}

void StoreDirtyMapForget(TvStore *store) {
    store->dirtyMapLost = 1;
}

// The first four figures are one snapshot under storeLock; the rest are read one by one
// afterwards. Unlink lowers allocatedChunks before Queue raises releasedChunks, so a query in
// between can see 9 of 10 chunks allocated and none released.
BOOLEAN StoreGetStatistics(TvStore *store, ULONGLONG *chunkCapacity, ULONGLONG *allocatedChunks,
                           ULONGLONG *allocatedBytes, ULONGLONG *emptyChunks, ULONGLONG *releasedChunks,
                           ULONGLONG *releasedBytes, ULONGLONG *releasePasses, ULONG *lastPassMs) {
    if (store == nullptr || !store->tableMode) {
        return FALSE;
    }
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    ULONGLONG capacity = store->chunkCapacity;
    ULONGLONG chunks = store->allocatedChunks;
    ULONGLONG bytes = store->allocatedBytes;
    ULONGLONG empty = store->emptyCount;
    KeReleaseSpinLock(&store->storeLock, irql);
    // Runs after the lock is dropped: the spin lock raises to DISPATCH_LEVEL, where a caller's
    // pageable variable must not be touched.
    auto put = [](auto *slot, auto value) {
        if (slot != nullptr) {
            *slot = value;
        }
    };
    put(chunkCapacity, capacity);
    put(allocatedChunks, chunks);
    put(allocatedBytes, bytes);
    put(emptyChunks, empty);
    // The release thread updates these figures atomically while a query may run.
    auto figure = [](const ULONGLONG &value) {
        return (ULONGLONG)ReadNoFence64(reinterpret_cast<const LONG64 volatile *>(&value));
    };
    // Queue adds the bytes before the count, so releasedBytes can be a chunk, 2 MiB, ahead of
    // releasedChunks.
    put(releasedChunks, figure(store->releasedChunks));
    put(releasedBytes, figure(store->releasedBytes));
    put(releasePasses, figure(store->releasePasses));
    put(lastPassMs, (ULONG)ReadNoFence(reinterpret_cast<const LONG volatile *>(&store->lastPassMs)));
    return TRUE;
}
