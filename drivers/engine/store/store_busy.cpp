// The busy protocol: a long operation (range walk, load, release) holds the busy flag, so
// that requests arriving meanwhile get STATUS_DEVICE_BUSY, and waits until the writes and
// discards already inside the store have left. It never goes on over a write in flight:
// those are bounded memory copies, so the wait always ends. Callers that meet a holder
// outside the disk stack wait for it as the disk stack does (StoreRetryWhenBusy).
#include "store_internal.h"

namespace {

void Sleep100us() {
    LARGE_INTEGER interval;
    interval.QuadPart = -1000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void WaitDrained(TvStore *store) {
    while (StoreFlightCount(&store->inFlight) != 0) {
        Sleep100us();
    }
}

} // namespace

NTSTATUS StoreBeginExclusive(TvStore *store) {
    // Only one holder: a second long operation would clear the flag under the first.
    if (InterlockedOr(&store->flags, STORE_BUSY) & STORE_BUSY) {
        return STATUS_DEVICE_BUSY;
    }
    WaitDrained(store);
    return STATUS_SUCCESS;
}

BOOLEAN StoreRetryWhenBusy(NTSTATUS status, ULONG *tries) {
    if (status != STATUS_DEVICE_BUSY || *tries >= STORE_BUSY_RETRIES) {
        return FALSE;
    }
    ++*tries;
    LARGE_INTEGER interval;
    interval.QuadPart = -10000; // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    return TRUE;
}

BOOLEAN StoreWaitWhileHeld(TvStore *store, ULONG *tries) {
    while (ReadAcquire(&store->flags) & STORE_BUSY) {
        if (!StoreRetryWhenBusy(STATUS_DEVICE_BUSY, tries)) {
            return FALSE;
        }
    }
    return TRUE;
}

void StoreEndExclusive(TvStore *store) {
    InterlockedAnd(&store->flags, ~(LONG)STORE_BUSY);
}

void StoreBeginTeardown(TvStore *store) {
    while (InterlockedOr(&store->flags, STORE_BUSY) & STORE_BUSY) {
        Sleep100us();
    }
    WaitDrained(store);
}
