// StoreReleaseThread: every period, the chunks that have been empty for the minimum age
// leave the chunk table and wait in the delay ring; they are freed once they have been
// there for the delay. The thread holds storeLock or ringLock, never both, and frees
// outside every lock.
#include "store/release_thread.h"

#include "store/system_thread.h"
#include "store/store_internal.h"

namespace {

constexpr ULONG kPeriodSeconds = 5;
constexpr ULONG kMinAgeSeconds = 5;
constexpr ULONG kBatch = 256;
constexpr ULONG kDelayMs = 1000;
constexpr ULONG kStopCheckEvery = 32;
constexpr ULONGLONG kTicksPerMs = 10000; // interrupt time counts 100 ns

bool StopAsked(TvStore *store) {
    return ReadAcquire(&store->releaseStop) != 0;
}

// Waits up to ms on the wake event; only a stop signals it while a pass runs.
void Sleep(TvStore *store, ULONGLONG ms) {
    if (ms == 0 || StopAsked(store)) {
        return;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)(ms * kTicksPerMs);
    KeWaitForSingleObject(&store->releaseWake, Executive, KernelMode, FALSE, &timeout);
}

ULONGLONG MsSince(ULONGLONG since) {
    return (KeQueryInterruptTime() - since) / kTicksPerMs;
}

// Oldest first, up to the first chunk not yet old enough.
ULONG Collect(TvStore *store, ULONGLONG now, StoreChunk **chunks, ULONG *generations) {
    ULONGLONG minAge = store->releaseMinAge * 1000ull * kTicksPerMs;
    ULONG count = 0;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    for (LIST_ENTRY *entry = store->emptyList.Flink; entry != &store->emptyList && count < store->releaseBatch;
         entry = entry->Flink) {
        StoreChunk *chunk = CONTAINING_RECORD(entry, StoreChunk, emptyLink);
        if (now - chunk->emptySince < minAge) {
            break;
        }
        chunks[count] = chunk;
        generations[count] = chunk->generation;
        count++;
    }
    KeReleaseSpinLock(&store->storeLock, irql);
    return count;
}

// Empties the chunk's slot unless a transfer holds the chunk. Transfers may take a chunk
// without storeLock (StoreHoldPublishedChunk): the slot is emptied first and the users
// looked at after, and a chunk found held gets its slot back.
bool Unpublish(TvStore *store, StoreChunk *chunk) {
    PVOID volatile *slot = StoreChunkSlot(store, chunk->base >> STORE_CHUNK_SHIFT);
    InterlockedExchangePointer(slot, nullptr);
    if (InterlockedCompareExchange(&chunk->users, 0, 0) == 0) {
        return true;
    }
    WritePointerRelease(slot, chunk);
    return false;
}

// Takes the chunk out of the table when nothing has touched it since it was collected and
// no transfer still copies to or from it.
bool Unlink(TvStore *store, StoreChunk *chunk, ULONG generation) {
    ULONGLONG number = chunk->base >> STORE_CHUNK_SHIFT;
    ULONGLONG minAge = store->releaseMinAge * 1000ull * kTicksPerMs;
    bool released = false;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->storeLock);
    if (StoreLookupChunkLocked(store, number) == chunk && chunk->generation == generation && StoreChunkIsEmpty(chunk) &&
        chunk->onEmptyList && KeQueryInterruptTime() - chunk->emptySince >= minAge && Unpublish(store, chunk)) {
        RemoveEntryList(&chunk->emptyLink);
        InitializeListHead(&chunk->emptyLink);
        chunk->onEmptyList = 0;
        store->emptyCount--;
        store->allocatedChunks--;
        store->allocatedBytes -= STORE_CHUNK_SIZE;
        StoreShareCount(store, -(LONG64)STORE_CHUNK_SIZE);
        released = true;
    }
    KeReleaseSpinLock(&store->storeLock, irql);
    return released;
}

// Takes the oldest slot when it has been in the ring for the delay (or any when force).
StoreChunk *TakeOldest(TvStore *store, bool force, ULONGLONG *queued) {
    StoreChunk *chunk = nullptr;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->ringLock);
    if (store->ringCount != 0) {
        StoreReleaseSlot &slot = store->delayRing[store->ringTail];
        if (force || MsSince(slot.queued) >= store->releaseDelay) {
            chunk = slot.chunk;
            *queued = slot.queued;
            slot = {};
            store->ringTail = (store->ringTail + 1) % STORE_RELEASE_RING_SLOTS;
            store->ringCount--;
        }
    }
    KeReleaseSpinLock(&store->ringLock, irql);
    return chunk;
}

void Queue(TvStore *store, StoreChunk *chunk) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&store->ringLock);
    while (store->ringCount == STORE_RELEASE_RING_SLOTS) {
        KeReleaseSpinLock(&store->ringLock, irql);
        ULONGLONG queued = 0;
        StoreChunk *oldest = TakeOldest(store, true, &queued);
        ULONGLONG age = MsSince(queued);
        // Nobody can reach a released chunk any more; on a stop it goes at once.
        Sleep(store, age < store->releaseDelay ? store->releaseDelay - age : 0);
        StoreFreeChunk(oldest);
        irql = KeAcquireSpinLockRaiseToDpc(&store->ringLock);
    }
    store->delayRing[store->ringHead] = {chunk, KeQueryInterruptTime(), 0};
    store->ringHead = (store->ringHead + 1) % STORE_RELEASE_RING_SLOTS;
    store->ringCount++;
    KeReleaseSpinLock(&store->ringLock, irql);
    // Bytes first: whoever sees the chunk counted sees its bytes too.
    InterlockedAdd64(reinterpret_cast<LONG64 volatile *>(&store->releasedBytes), (LONG64)STORE_CHUNK_SIZE);
    InterlockedIncrement64(reinterpret_cast<LONG64 volatile *>(&store->releasedChunks));
}

void FreeAged(TvStore *store, bool all) {
    ULONGLONG queued;
    while (StoreChunk *chunk = TakeOldest(store, all, &queued)) {
        StoreFreeChunk(chunk);
    }
}

// One pass; true when it released anything (the next pass then starts at once).
bool Pass(TvStore *store) {
    ULONGLONG now = KeQueryInterruptTime();
    auto *chunks = static_cast<StoreChunk **>(
        PxAllocHook(store->releaseBatch * sizeof(StoreChunk *), STORE_TAG_RELEASE_ARRAYS, NonPagedPoolNx));
    auto *generations = static_cast<ULONG *>(
        PxAllocHook(store->releaseBatch * sizeof(ULONG), STORE_TAG_RELEASE_ARRAYS, NonPagedPoolNx));
    if (chunks == nullptr || generations == nullptr) {
        PxFree(chunks);
        PxFree(generations);
        return false; // the next pass tries again
    }
    ULONG collected = Collect(store, now, chunks, generations);
    ULONG released = 0;
    for (ULONG i = 0; i < collected; i++) {
        if (i % kStopCheckEvery == 0 && StopAsked(store)) {
            break;
        }
        if (Unlink(store, chunks[i], generations[i])) {
            Queue(store, chunks[i]);
            released++;
        }
    }
    ULONGLONG slept = 0;
    if (released != 0) {
        ULONGLONG before = KeQueryInterruptTime();
        Sleep(store, store->releaseDelay + 100);
        slept = MsSince(before);
        FreeAged(store, false);
    }
    // The statistics query reads these figures without a lock, as it does the released ones.
    InterlockedIncrement64(reinterpret_cast<LONG64 volatile *>(&store->releasePasses));
    store->lastPassStart = now;
    ULONGLONG elapsed = MsSince(now);
    LONG passMs = (LONG)(elapsed > slept ? elapsed - slept : 0);
    WriteNoFence(reinterpret_cast<LONG volatile *>(&store->lastPassMs), passMs);
    PxFree(chunks);
    PxFree(generations);
    return released != 0;
}

} // namespace

void StoreReleaseThread(PVOID context) {
    auto *store = static_cast<TvStore *>(context);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_PRIORITY);
    while (!StopAsked(store)) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -(LONGLONG)(store->releasePeriod * 1000ull * kTicksPerMs);
        KeWaitForSingleObject(&store->releaseWake, Executive, KernelMode, FALSE, &timeout);
        if (StopAsked(store)) {
            break;
        }
        if (Pass(store) && !StopAsked(store)) {
            KeSetEvent(&store->releaseWake, 0, FALSE);
        }
    }
    KeSetEvent(&store->releaseDone, 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS StoreReleaseStart(TvStore *store) {
    store->releasePeriod = kPeriodSeconds;
    store->releaseMinAge = kMinAgeSeconds;
    store->releaseBatch = kBatch;
    store->releaseDelay = kDelayMs;
    KeInitializeEvent(&store->releaseWake, SynchronizationEvent, FALSE);
    KeInitializeEvent(&store->releaseDone, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&store->ringLock);
    NTSTATUS status =
        StoreStartSystemThread(StoreReleaseThread, store, &store->releaseThreadHandle, &store->releaseThread);
    if (!NT_SUCCESS(status)) {
        InterlockedExchange(&store->releaseStop, 1);
        KeSetEvent(&store->releaseWake, 0, FALSE);
        StoreJoinSystemThread(&store->releaseThreadHandle, &store->releaseThread);
        return status;
    }
    store->releaseRunning = 1;
    return STATUS_SUCCESS;
}

void StoreReleaseStop(TvStore *store) {
    if (!store->releaseRunning) {
        return;
    }
    InterlockedExchange(&store->releaseStop, 1);
    KeSetEvent(&store->releaseWake, 0, FALSE);
    KeWaitForSingleObject(&store->releaseDone, Executive, KernelMode, FALSE, nullptr);
    // Gone for good, not merely done: nothing of it runs once the store is freed.
    StoreJoinSystemThread(&store->releaseThreadHandle, &store->releaseThread);
    FreeAged(store, true);
    store->releaseRunning = 0;
}
