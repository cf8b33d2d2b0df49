// Shares: one user's memory counted across that user's stores, so that a dynamic store's
// chunks stop at what its user may hold, as a full store's creation and growth do.
#include "store_internal.h"

// Adds first and checks the sum afterwards, so callers racing on one share cannot both pass on an
// old total. With a limit of 10 MiB and 9 in use, a request for 2 makes 11, is taken back and
// refused; used can therefore stand above the limit for a moment.
bool StoreShareTake(StoreShare *share, ULONGLONG bytes) {
    if (bytes > share->limit) {
        return false;
    }
    LONG64 used = InterlockedAdd64(&share->used, (LONG64)bytes);
    if ((ULONGLONG)used > share->limit) {
        InterlockedAdd64(&share->used, -(LONG64)bytes);
        return false;
    }
    return true;
}

void StoreShareGive(StoreShare *share, ULONGLONG bytes) {
    InterlockedAdd64(&share->used, -(LONG64)bytes);
}

// Counts what the store already holds without testing the limit. A table store counts its
// allocated chunks, the other kind its whole size. The pointer is published last, so whoever reads
// it also sees shareHeld set.
void StoreAttachShare(TvStore *store, StoreShare *share) {
    if (!store->memory) {
        return;
    }
    InterlockedIncrement(&share->stores);
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    ULONGLONG held = store->tableMode ? store->allocatedBytes : StoreGetSize(store);
    InterlockedAdd64(&share->used, (LONG64)held);
    store->shareHeld = (LONG64)held;
    WritePointerRelease(reinterpret_cast<PVOID volatile *>(&store->share), share);
    KeReleaseSpinLock(&store->storeLock, irql);
}

bool StoreShareTakeChunk(TvStore *store) {
    auto *share = static_cast<StoreShare *>(ReadPointerAcquire(reinterpret_cast<PVOID volatile *>(&store->share)));
    if (share == nullptr) {
        return true;
    }
    if (!StoreShareTake(share, STORE_CHUNK_SIZE)) {
        return false;
    }
    InterlockedAdd64(&store->shareHeld, (LONG64)STORE_CHUNK_SIZE);
    return true;
}

// Counts a change that has already happened, so nothing is refused here.
void StoreShareCount(TvStore *store, LONG64 bytes) {
    auto *share = static_cast<StoreShare *>(ReadPointerAcquire(reinterpret_cast<PVOID volatile *>(&store->share)));
    if (share != nullptr) {
        InterlockedAdd64(&share->used, bytes);
        InterlockedAdd64(&store->shareHeld, bytes);
    }
}

// The exchange lets just one caller see the share, so a second call gives nothing back.
void StoreShareLeave(TvStore *store) {
    auto *share = static_cast<StoreShare *>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&store->share), nullptr));
    if (share != nullptr) {
        StoreShareGive(share, (ULONGLONG)InterlockedExchange64(&store->shareHeld, 0));
        InterlockedDecrement(&share->stores);
    }
}
