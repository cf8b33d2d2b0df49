/*
 * Hands large transfers to a fixed set of system threads and runs the rest on the caller's thread.
 * VolWorkerPoolStart sizes the pool from the core topology, starts the threads and publishes the
 * running state last. VolWorkerSubmitTransfer picks the path, and VolWorkerQueueIrp wraps a
 * request in an item that a worker takes in VolWorkerThread and finishes in RunItem.
 * VolWorkerStopAll shuts submitters out, wakes and joins the workers, then refuses what is still
 * queued. The one global Pool is shared by all of this, and its state field decides who may start
 * it and whether work is accepted.
 */
#include "volume/worker_pool.h"

#include "image/backend.h"
#include "lookaside.h"

namespace {

// One queued transfer (56 bytes, from the pool's lookaside list).
struct VolWorkerItem {
    LIST_ENTRY entry;
    PIRP irp;
    TvVolume *volume;
    TvBackend *backend;
    PIO_STACK_LOCATION stack;
    // A stop marker carries VOL_WORKER_KIND_STOP here and leaves its other fields but the list
    // entry unset, so test this bit before touching irp or volume.
    ULONG kind;
};
// 16 bytes of list entry, four 8-byte pointers and a 4-byte kind make 52, padded to 56 for pointer
// alignment.
static_assert(sizeof(VolWorkerItem) == 56);

struct VolWorkerPool {
    KQUEUE queue;
    volatile LONG state;
    volatile LONG stopping;
    ULONG workerCount;
    PxLookaside *items;
    // Room for workerCount pointers; only the first runningThreads of them hold a referenced
    // thread object.
    PETHREAD *threads;
    // A zero Mask means the topology gave no cores, and the workers are then left unpinned.
    GROUP_AFFINITY affinity;
    BOOLEAN heterogeneous;
    volatile LONG stop; // read by the workers; set before stopping, so no worker takes more
    // Counts threads started and referenced. A worker that ends does not lower it; JoinWorkers
    // resets it after the wait.
    volatile LONG runningThreads;
    // Held by every submitter between its stopping check and its insert, so a stop never
    // misses an item inserted behind its rundown.
    EX_RUNDOWN_REF submitters;
    // Kept across a stop, because refusals and transfers on the requesting thread still call
    // through it.
    VolWorkerPoolRoutines routines;
};

VolWorkerPool Pool;

ULONG ClampMaxThreads(const ULONG *value) {
    if (value == nullptr) {
        return VOL_WORKER_DEFAULT_THREADS;
    }
    if (*value == 0) {
        return 1;
    }
    return *value > VOL_WORKER_MAX_THREADS ? VOL_WORKER_MAX_THREADS : *value;
}

void CompleteRefused(TvVolume *volume, PIRP irp, NTSTATUS status) {
    // The routines are null until the first successful claim in VolWorkerPoolStart, and a request
    // can be refused before that.
    if (Pool.routines.release != nullptr) {
        Pool.routines.release(volume);
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void FreeItem(VolWorkerItem *item) {
    PVOID entry = item;
    PxLookasideFree(Pool.items, &entry);
}

// The item goes back before the transfer: its requester may send the next one the moment
// this one completes, and the sooner this worker waits again the likelier it takes it, its
// caches still warm from the last.
void RunItem(VolWorkerItem *item) {
    // The copy is needed because the item can be reused by another submitter as soon as FreeItem
    // returns.
    VolWorkerItem work = *item;
    FreeItem(item);
    Pool.routines.transfer(work.backend, work.irp, work.stack, work.kind);
    // The volume reference is held until the transfer has returned, since the backend is in use up
    // to then.
    Pool.routines.release(work.volume);
}

VOID VolWorkerThread(PVOID context) {
    auto *pool = static_cast<VolWorkerPool *>(context);
    KeSetPriorityThread(KeGetCurrentThread(), 31);
    if (pool->affinity.Mask != 0) {
        KeSetSystemGroupAffinityThread(&pool->affinity, nullptr);
    }
    LARGE_INTEGER timeout;
    // Negative means relative, in units of 100 ns: 50,000,000 of them are 5 s. The timeout also
    // bounds how long a worker can overlook the stop flag when no marker reaches it.
    timeout.QuadPart = -50000000; // 5 s; an idle worker simply waits again
    while (InterlockedCompareExchange(&pool->stop, 0, 0) == 0) {
        PLIST_ENTRY entry = KeRemoveQueue(&pool->queue, KernelMode, &timeout);
        // KeRemoveQueue returns either a list entry or a wait status cast to a pointer, so the
        // status values must be ruled out before CONTAINING_RECORD.
        auto code = static_cast<NTSTATUS>(reinterpret_cast<ULONG_PTR>(entry));
        if (code == STATUS_TIMEOUT || code == STATUS_USER_APC || code == STATUS_ABANDONED) {
            continue;
        }
        VolWorkerItem *item = CONTAINING_RECORD(entry, VolWorkerItem, entry);
        if (item->kind & VOL_WORKER_KIND_STOP) {
            FreeItem(item);
            break;
        }
        RunItem(item);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Waits for every started worker (wait-all in batches of 64) and drops the references.
void JoinWorkers() {
    // No thread is being started at this point, so the count is stable and matches the filled part
    // of Pool.threads.
    ULONG count = static_cast<ULONG>(Pool.runningThreads);
    KWAIT_BLOCK *blocks = static_cast<KWAIT_BLOCK *>(
        PxAllocHook(sizeof(KWAIT_BLOCK) * MAXIMUM_WAIT_OBJECTS, TV_TAG_WORKER_THREADS, NonPagedPoolNx));
    for (ULONG first = 0; first < count; first += MAXIMUM_WAIT_OBJECTS) {
        ULONG batch = count - first < MAXIMUM_WAIT_OBJECTS ? count - first : MAXIMUM_WAIT_OBJECTS;
        if (batch <= THREAD_WAIT_OBJECTS || blocks != nullptr) {
            // A thread object has built-in wait blocks for THREAD_WAIT_OBJECTS (3) objects. Two
            // workers therefore pass null, while a batch of 8 needs the allocated array.
            KeWaitForMultipleObjects(batch, reinterpret_cast<PVOID *>(&Pool.threads[first]), WaitAll, Executive,
                                     KernelMode, FALSE, nullptr, batch <= THREAD_WAIT_OBJECTS ? nullptr : blocks);
        } else {
            // No wait blocks to be had: one thread at a time needs none.
            for (ULONG i = first; i < first + batch; i++) {
                KeWaitForSingleObject(Pool.threads[i], Executive, KernelMode, FALSE, nullptr);
            }
        }
    }
    PxFree(blocks);
    for (ULONG i = 0; i < count; i++) {
        // The references are dropped only after the waits, as they keep the thread objects valid
        // even when a worker has already ended.
        ObDereferenceObject(Pool.threads[i]);
    }
    PxFree(Pool.threads);
    Pool.threads = nullptr;
    Pool.runningThreads = 0;
}

// Requests still queued when the workers are gone end with STATUS_DEVICE_REMOVED.
void RundownQueuedItems() {
    // KeRundownQueue returns the first entry of a ring without a list head, so every node, the
    // first included, is a real item.
    PLIST_ENTRY ring = KeRundownQueue(&Pool.queue);
    if (ring == nullptr) {
        return;
    }
    PLIST_ENTRY next = ring;
    do {
        PLIST_ENTRY current = next;
        // The link is read before FreeItem gives the node away. The end test compares only the
        // address of the first node and never reads it again.
        next = current->Flink;
        VolWorkerItem *item = CONTAINING_RECORD(current, VolWorkerItem, entry);
        // Markers can be left over, since a worker that sees the stop flag after its transfer
        // exits without taking one. They have no request to complete.
        if (!(item->kind & VOL_WORKER_KIND_STOP)) {
            CompleteRefused(item->volume, item->irp, STATUS_DEVICE_REMOVED);
        }
        FreeItem(item);
    } while (next != ring);
}

NTSTATUS StartThreads() {
    for (ULONG i = 0; i < Pool.workerCount; i++) {
        HANDLE handle = nullptr;
        NTSTATUS status =
            PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, VolWorkerThread, &Pool);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PVOID thread = nullptr;
        status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread, nullptr);
        if (!NT_SUCCESS(status)) {
            // Without its object the thread cannot be waited for with the others: stop it
            // through its handle first.
            InterlockedExchange(&Pool.stop, 1);
            auto *marker = static_cast<VolWorkerItem *>(PxLookasideAlloc(Pool.items));
            if (marker != nullptr) {
                marker->kind = VOL_WORKER_KIND_STOP;
                KeInsertQueue(&Pool.queue, &marker->entry);
            }
            // Either the marker or the stop flag ends the thread; without a marker this can last
            // until the 5 s queue timeout runs out. The caller then stops the workers started
            // earlier.
            ZwWaitForSingleObject(handle, FALSE, nullptr);
            ZwClose(handle);
            return status;
        }
        ZwClose(handle);
        Pool.threads[i] = static_cast<PETHREAD>(thread);
        // Raised only after the slot is filled, so a failure at any step leaves exactly the first
        // runningThreads slots valid for JoinWorkers.
        InterlockedIncrement(&Pool.runningThreads);
    }
    return STATUS_SUCCESS;
}

// A core record must lie inside what the query returned before it is read.
bool RecordFits(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX info, ULONG offset, ULONG length) {
    constexpr ULONG header = offsetof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX, Processor);
    constexpr ULONG fixed = header + offsetof(PROCESSOR_RELATIONSHIP, GroupMask);
    // The callers loop while offset is below length, so the subtraction cannot wrap. Requiring
    // Size to reach the fixed part also ensures that the loops advance.
    if (length - offset < fixed || info->Size < fixed || info->Size > length - offset) {
        return false;
    }
    // With a fixed part of 32 bytes and 16 bytes per mask, a 48-byte record may claim at most one
    // group.
    return info->Processor.GroupCount <= (info->Size - fixed) / sizeof(GROUP_AFFINITY);
}

} // namespace

ULONG VolWorkerCountFromTopology(ULONG maxWorkerThreads, KAFFINITY *affinity, BOOLEAN *heterogeneous) {
    *affinity = 0;
    *heterogeneous = FALSE;
    ULONG cores = 0;
    ULONG length = 0;
    // Called without a buffer, this fails with STATUS_INFO_LENGTH_MISMATCH and reports the size
    // needed.
    NTSTATUS status = KeQueryLogicalProcessorRelationship(nullptr, RelationProcessorCore, nullptr, &length);
    if (status == STATUS_INFO_LENGTH_MISMATCH && length != 0) {
        auto *buffer = static_cast<UCHAR *>(PxAllocHook(length, TV_TAG_TOPOLOGY, NonPagedPoolNx));
        if (buffer != nullptr && NT_SUCCESS(KeQueryLogicalProcessorRelationship(
                                     nullptr, RelationProcessorCore,
                                     reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer), &length))) {
            // Two passes over the records: the class range, then the cores of the top class.
            UCHAR highest = 0;
            // Starts at the maximum so that any record lowers it; if it is still 0xFF no class was
            // learned and heterogeneous stays FALSE.
            UCHAR lowest = 0xFF;
            for (ULONG offset = 0; offset < length;) {
                auto *info = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer + offset);
                if (!RecordFits(info, offset, length)) {
                    break;
                }
                UCHAR cls = info->Processor.EfficiencyClass;
                highest = cls > highest ? cls : highest;
                lowest = cls < lowest ? cls : lowest;
                offset += info->Size;
            }
            *heterogeneous = highest != lowest && lowest != 0xFF;
            for (ULONG offset = 0; offset < length;) {
                auto *info = reinterpret_cast<PSYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX>(buffer + offset);
                if (!RecordFits(info, offset, length)) {
                    break;
                }
                offset += info->Size;
                // With 8 cores of class 1 and 4 of class 0, only the 8 are counted. On a uniform
                // machine every core has the highest class and none is skipped.
                if (info->Processor.EfficiencyClass != highest) {
                    continue;
                }
                for (WORD g = 0; g < info->Processor.GroupCount; g++) {
                    const GROUP_AFFINITY &mask = info->Processor.GroupMask[g];
                    // A core with two logical processors, such as mask 0xC, adds only bit 0x4 and
                    // counts once.
                    if (mask.Group == 0 && mask.Mask != 0) {
                        *affinity |= mask.Mask & (~mask.Mask + 1); // lowest set bit
                        cores++;
                    }
                }
            }
        }
        PxFree(buffer);
    }
    if (cores == 0) {
        // This fallback counts logical processors across all groups and leaves *affinity at 0, so
        // the workers are not pinned.
        cores = KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS);
    }
    // The limit cuts the count but not the mask: 12 cores with a limit of 8 give 8 workers that
    // share 12 allowed processors.
    ULONG count = cores < maxWorkerThreads ? cores : maxWorkerThreads;
    return count == 0 ? 1 : count;
}

NTSTATUS VolWorkerPoolStart(const VolWorkerPoolRoutines *routines, const ULONG *maxWorkerThreads) {
    if (routines == nullptr || routines->transfer == nullptr || routines->release == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    for (;;) {
        // Only the caller that swaps NOT_STARTED for STARTING goes on to initialize. Others spin,
        // and if that start fails, one of them claims the state and tries again.
        LONG seen = InterlockedCompareExchange(&Pool.state, VOL_WORKER_POOL_STARTING, VOL_WORKER_POOL_NOT_STARTED);
        if (seen == VOL_WORKER_POOL_RUNNING) {
            return STATUS_SUCCESS;
        }
        if (seen == VOL_WORKER_POOL_NOT_STARTED) {
            break;
        }
        YieldProcessor(); // another creation is starting it
    }
    Pool.routines = *routines;
    KAFFINITY mask = 0;
    ULONG count = VolWorkerCountFromTopology(ClampMaxThreads(maxWorkerThreads), &mask, &Pool.heterogeneous);
    Pool.affinity = {};
    Pool.affinity.Mask = mask;
    Pool.workerCount = count;
    // The count is also the queue's concurrency limit, so every worker may be active at once.
    KeInitializeQueue(&Pool.queue, count);
    ExInitializeRundownProtection(&Pool.submitters);
    InterlockedExchange(&Pool.stop, 0);
    Pool.stopping = 0;
    Pool.runningThreads = 0;
    NTSTATUS status = PxLookasideCreate(&Pool.items, sizeof(VolWorkerItem), TV_TAG_WORK_ITEM, 0);
    if (!NT_SUCCESS(status)) {
        InterlockedExchange(&Pool.state, VOL_WORKER_POOL_NOT_STARTED);
        return status;
    }
    Pool.threads =
        static_cast<PETHREAD *>(PxAllocHook(sizeof(PETHREAD) * count, TV_TAG_WORKER_THREADS, NonPagedPoolNx));
    if (Pool.threads == nullptr) {
        PxLookasideDestroy(&Pool.items);
        InterlockedExchange(&Pool.state, VOL_WORKER_POOL_NOT_STARTED);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = StartThreads();
    if (!NT_SUCCESS(status)) {
        // The state is still STARTING here, so the stop does not return early: it joins the
        // threads that did start and resets the state.
        VolWorkerStopAll();
        return status;
    }
    // Published last: submitters that see RUNNING find the queue, the item list and the threads
    // ready.
    InterlockedExchange(&Pool.state, VOL_WORKER_POOL_RUNNING);
    return STATUS_SUCCESS;
}

ULONG VolWorkerPoolActiveCount() {
    // Plain reads: every transfer asks, and an interlocked read would take the line.
    if (ReadAcquire(&Pool.state) != VOL_WORKER_POOL_RUNNING || ReadAcquire(&Pool.stopping) != 0) {
        return 0;
    }
    return Pool.workerCount;
}

NTSTATUS VolWorkerQueueIrp(TvVolume *volume, TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind) {
    // The count is only a snapshot. The rundown reference settles the race with a stop: it is
    // refused once the stop has begun waiting, and until released it holds the stop back.
    if (VolWorkerPoolActiveCount() == 0 || !ExAcquireRundownProtection(&Pool.submitters)) {
        CompleteRefused(volume, irp, STATUS_DEVICE_NOT_READY);
        return STATUS_DEVICE_NOT_READY;
    }
    auto *item = static_cast<VolWorkerItem *>(PxLookasideAlloc(Pool.items));
    if (item == nullptr) {
        ExReleaseRundownProtection(&Pool.submitters);
        CompleteRefused(volume, irp, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    item->irp = irp;
    item->volume = volume;
    item->backend = backend;
    item->stack = stack;
    item->kind = kind;
    // Must precede the insert, because a worker may complete the request at once and the stack
    // location is then no longer ours.
    stack->Control |= SL_PENDING_RETURNED;
    KeInsertQueue(&Pool.queue, &item->entry);
    ExReleaseRundownProtection(&Pool.submitters);
    return STATUS_PENDING;
}

NTSTATUS VolWorkerSubmitTransfer(TvVolume *volume, TvBackend *backend, PIRP irp, PIO_STACK_LOCATION stack, ULONG kind) {
    ULONG length = kind == VOL_WORKER_KIND_READ ? stack->Parameters.Read.Length : stack->Parameters.Write.Length;
    // A single worker would bring no parallelism, so one is treated like none. With 4 workers, a
    // 16 KiB write to a memory store is queued and a 4 KiB one runs here.
    if (VolWorkerPoolActiveCount() > 1 && (ImgBackendFlags(backend) & IMG_BACKEND_MEMORY) &&
        length >= VOL_WORKER_MIN_TRANSFER) {
        return VolWorkerQueueIrp(volume, backend, irp, stack, kind);
    }
    if (Pool.routines.transfer == nullptr) {
        // VolWorkerPoolStart was never called: nothing to carry the transfer out with.
        CompleteRefused(volume, irp, STATUS_DEVICE_NOT_READY);
        return STATUS_DEVICE_NOT_READY;
    }
    // Needs no running pool, so these transfers still work after a stop.
    NTSTATUS status = Pool.routines.transfer(backend, irp, stack, kind);
    Pool.routines.release(volume);
    return status;
}

VOID VolWorkerStopAll() {
    if (InterlockedCompareExchange(&Pool.state, 0, 0) == VOL_WORKER_POOL_NOT_STARTED && Pool.runningThreads == 0) {
        if (Pool.items != nullptr) {
            PxLookasideDestroy(&Pool.items);
        }
        return;
    }
    InterlockedExchange(&Pool.stop, 1);
    InterlockedOr(&Pool.stopping, 1);
    // From here on no submitter can insert, so whatever the later rundown finds is final.
    ExWaitForRundownProtectionRelease(&Pool.submitters);
    ULONG running = static_cast<ULONG>(Pool.runningThreads);
    for (ULONG i = 0; i < running; i++) {
        auto *marker = static_cast<VolWorkerItem *>(PxLookasideAlloc(Pool.items));
        if (marker == nullptr) {
            break; // the stop flag ends the others within their 5 s wait
        }
        marker->kind = VOL_WORKER_KIND_STOP;
        // One marker per worker, because each worker that takes one exits. They wake idle workers
        // that would otherwise sleep out their timeout.
        KeInsertQueue(&Pool.queue, &marker->entry);
    }
    if (Pool.threads != nullptr) {
        JoinWorkers();
    }
    RundownQueuedItems();
    // The queue must be emptied first, since its items belong to this list.
    PxLookasideDestroy(&Pool.items);
    // Cleared before stopping, so the active count stays 0 throughout; the other order would
    // briefly show a running pool.
    InterlockedExchange(&Pool.state, VOL_WORKER_POOL_NOT_STARTED);
    InterlockedExchange(&Pool.stopping, 0);
}
