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

bool StopAsked(TvBackend *backend) { return ReadAcquire(&backend->releaseStop) != 0; }

// Waits up to ms on the wake event; only a stop signals it while a pass runs.
void Sleep(TvBackend *backend, ULONGLONG ms) {
    if (ms == 0 || StopAsked(backend)) {
        return;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG)(ms * kTicksPerMs);
    KeWaitForSingleObject(&backend->releaseWake, Executive, KernelMode, FALSE, &timeout);
}

ULONGLONG MsSince(ULONGLONG since) { return (KeQueryInterruptTime() - since) / kTicksPerMs; }

// Oldest first, up to the first chunk not yet old enough.
ULONG Collect(TvBackend *backend, ULONGLONG now, StoreChunk **chunks, ULONG *generations) {
    ULONGLONG minAge = backend->releaseMinAge * 1000ull * kTicksPerMs;
    ULONG count = 0;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
    for (LIST_ENTRY *entry = backend->emptyList.Flink; entry != &backend->emptyList && count < backend->releaseBatch;
         entry = entry->Flink) {
        StoreChunk *chunk = CONTAINING_RECORD(entry, StoreChunk, emptyLink);
        if (now - chunk->emptySince < minAge) {
            break;
        }
        chunks[count] = chunk;
        generations[count] = chunk->generation;
        count++;
    }
    KeReleaseSpinLock(&backend->storeLock, irql);
    return count;
}

// Takes the chunk out of the table when nothing has touched it since it was collected and
// no transfer still copies to or from it.
bool Unlink(TvBackend *backend, StoreChunk *chunk, ULONG generation) {
    ULONGLONG number = chunk->base >> STORE_CHUNK_SHIFT;
    ULONGLONG minAge = backend->releaseMinAge * 1000ull * kTicksPerMs;
    bool released = false;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->storeLock);
    if (StoreLookupChunkLocked(backend, number) == chunk && chunk->generation == generation &&
        StoreChunkIsEmpty(chunk) && chunk->onEmptyList && KeQueryInterruptTime() - chunk->emptySince >= minAge &&
        ReadAcquire(&chunk->users) == 0) {
        backend->directory[number >> STORE_TABLE_SHIFT][number & (STORE_TABLE_ENTRIES - 1)] = nullptr;
        RemoveEntryList(&chunk->emptyLink);
        InitializeListHead(&chunk->emptyLink);
        chunk->onEmptyList = 0;
        backend->emptyCount--;
        backend->allocatedChunks--;
        backend->allocatedBytes -= STORE_CHUNK_SIZE;
        released = true;
    }
    KeReleaseSpinLock(&backend->storeLock, irql);
    return released;
}

// Takes the oldest slot when it has been in the ring for the delay (or any when force).
StoreChunk *TakeOldest(TvBackend *backend, bool force, ULONGLONG *queued) {
    StoreChunk *chunk = nullptr;
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->ringLock);
    if (backend->ringCount != 0) {
        StoreReleaseSlot &slot = backend->delayRing[backend->ringTail];
        if (force || MsSince(slot.queued) >= backend->releaseDelay) {
            chunk = slot.chunk;
            *queued = slot.queued;
            slot = {};
            backend->ringTail = (backend->ringTail + 1) % STORE_RELEASE_RING_SLOTS;
            backend->ringCount--;
        }
    }
    KeReleaseSpinLock(&backend->ringLock, irql);
    return chunk;
}

void Queue(TvBackend *backend, StoreChunk *chunk) {
    KIRQL irql = KeAcquireSpinLockRaiseToDpc(&backend->ringLock);
    while (backend->ringCount == STORE_RELEASE_RING_SLOTS) {
        KeReleaseSpinLock(&backend->ringLock, irql);
        ULONGLONG queued = 0;
        StoreChunk *oldest = TakeOldest(backend, true, &queued);
        ULONGLONG age = MsSince(queued);
        // Nobody can reach a released chunk any more; on a stop it goes at once.
        Sleep(backend, age < backend->releaseDelay ? backend->releaseDelay - age : 0);
        StoreFreeChunk(oldest);
        irql = KeAcquireSpinLockRaiseToDpc(&backend->ringLock);
    }
    backend->delayRing[backend->ringHead] = {chunk, KeQueryInterruptTime(), 0};
    backend->ringHead = (backend->ringHead + 1) % STORE_RELEASE_RING_SLOTS;
    backend->ringCount++;
    KeReleaseSpinLock(&backend->ringLock, irql);
    InterlockedIncrement64(reinterpret_cast<LONG64 volatile *>(&backend->releasedChunks));
    InterlockedAdd64(reinterpret_cast<LONG64 volatile *>(&backend->releasedBytes), (LONG64)STORE_CHUNK_SIZE);
}

void FreeAged(TvBackend *backend, bool all) {
    ULONGLONG queued;
    while (StoreChunk *chunk = TakeOldest(backend, all, &queued)) {
        StoreFreeChunk(chunk);
    }
}

// One pass; true when it released anything (the next pass then starts at once).
bool Pass(TvBackend *backend) {
    ULONGLONG now = KeQueryInterruptTime();
    auto *chunks = static_cast<StoreChunk **>(
        PxAllocHook(backend->releaseBatch * sizeof(StoreChunk *), STORE_TAG_RELEASE_ARRAYS, NonPagedPoolNx));
    auto *generations = static_cast<ULONG *>(
        PxAllocHook(backend->releaseBatch * sizeof(ULONG), STORE_TAG_RELEASE_ARRAYS, NonPagedPoolNx));
    if (chunks == nullptr || generations == nullptr) {
        PxFree(chunks);
        PxFree(generations);
        return false; // the next pass tries again
    }
    ULONG collected = Collect(backend, now, chunks, generations);
    ULONG released = 0;
    for (ULONG i = 0; i < collected; i++) {
        if (i % kStopCheckEvery == 0 && StopAsked(backend)) {
            break;
        }
        if (Unlink(backend, chunks[i], generations[i])) {
            Queue(backend, chunks[i]);
            released++;
        }
    }
    ULONGLONG slept = 0;
    if (released != 0) {
        ULONGLONG before = KeQueryInterruptTime();
        Sleep(backend, backend->releaseDelay + 100);
        slept = MsSince(before);
        FreeAged(backend, false);
    }
    // The statistics query reads these figures without a lock, as it does the released ones.
    InterlockedIncrement64(reinterpret_cast<LONG64 volatile *>(&backend->releasePasses));
    backend->lastPassStart = now;
    ULONGLONG elapsed = MsSince(now);
    LONG passMs = (LONG)(elapsed > slept ? elapsed - slept : 0);
    WriteNoFence(reinterpret_cast<LONG volatile *>(&backend->lastPassMs), passMs);
    PxFree(chunks);
    PxFree(generations);
    return released != 0;
}

} // namespace

void StoreReleaseThread(PVOID context) {
    auto *backend = static_cast<TvBackend *>(context);
    KeSetPriorityThread(KeGetCurrentThread(), LOW_PRIORITY);
    while (!StopAsked(backend)) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -(LONGLONG)(backend->releasePeriod * 1000ull * kTicksPerMs);
        KeWaitForSingleObject(&backend->releaseWake, Executive, KernelMode, FALSE, &timeout);
        if (StopAsked(backend)) {
            break;
        }
        if (Pass(backend) && !StopAsked(backend)) {
            KeSetEvent(&backend->releaseWake, 0, FALSE);
        }
    }
    KeSetEvent(&backend->releaseDone, 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS StoreReleaseStart(TvBackend *backend) {
    backend->releasePeriod = kPeriodSeconds;
    backend->releaseMinAge = kMinAgeSeconds;
    backend->releaseBatch = kBatch;
    backend->releaseDelay = kDelayMs;
    KeInitializeEvent(&backend->releaseWake, SynchronizationEvent, FALSE);
    KeInitializeEvent(&backend->releaseDone, SynchronizationEvent, FALSE);
    KeInitializeSpinLock(&backend->ringLock);
    NTSTATUS status = StoreStartSystemThread(StoreReleaseThread, backend, &backend->releaseThreadHandle,
                                             &backend->releaseThread);
    if (!NT_SUCCESS(status)) {
        InterlockedExchange(&backend->releaseStop, 1);
        KeSetEvent(&backend->releaseWake, 0, FALSE);
        StoreJoinSystemThread(&backend->releaseThreadHandle, &backend->releaseThread);
        return status;
    }
    backend->releaseRunning = 1;
    return STATUS_SUCCESS;
}

void StoreReleaseStop(TvBackend *backend) {
    if (!backend->releaseRunning) {
        return;
    }
    InterlockedExchange(&backend->releaseStop, 1);
    KeSetEvent(&backend->releaseWake, 0, FALSE);
    KeWaitForSingleObject(&backend->releaseDone, Executive, KernelMode, FALSE, nullptr);
    // Gone for good, not merely done: nothing of it runs once the backend is freed.
    StoreJoinSystemThread(&backend->releaseThreadHandle, &backend->releaseThread);
    FreeAged(backend, true);
    backend->releaseRunning = 0;
}
