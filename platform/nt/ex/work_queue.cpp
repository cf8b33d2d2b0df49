// System worker threads: each work queue is a KQUEUE served by its own threads, at
// PASSIVE_LEVEL. ExStop sends each worker a stop entry and waits for it to end.
#include <cstdio>

#include "internal/ke.h"
#include "nt/ex.h"

using namespace tvnt::internal;

namespace {

// Each value is both the number of threads started for a queue and the count given to
// KeInitializeQueue. None may exceed MaxWorkers, which sizes the Workers and Stop arrays.
constexpr ULONG WorkersPerQueue[MaximumWorkQueue] = {2, 2, 1}; // critical, delayed, hypercritical
constexpr ULONG MaxWorkers = 2;

struct WorkQueue {
    KQUEUE Queue;
    PKTHREAD Workers[MaxWorkers];
    LIST_ENTRY Stop[MaxWorkers];
    ULONG WorkerCount;
};

WorkQueue Queues[MaximumWorkQueue];
bool Running = false;

void WorkerMain(PVOID context) {
    auto *queue = static_cast<WorkQueue *>(context);
    while (true) {
        PLIST_ENTRY entry = KeRemoveQueue(&queue->Queue, KernelMode, nullptr);
        // A stop entry is known by its address alone. The test must come before CONTAINING_RECORD,
        // since no work item surrounds a stop entry.
        if (entry >= &queue->Stop[0] && entry < &queue->Stop[MaxWorkers])
            return;
        auto *item = CONTAINING_RECORD(entry, WORK_QUEUE_ITEM, List);
        // Everything needed is copied out and Flink cleared before the call, because the routine
        // may free the item or queue it again. Afterwards item serves only as an address for the
        // bug check.
        PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
        PVOID parameter = item->Parameter;
        item->List.Flink = nullptr;
        routine(parameter);
        if (KeGetCurrentIrql() != PASSIVE_LEVEL)
            KiBugCheck(WORKER_THREAD_RETURNED_AT_BAD_IRQL, (ULONG_PTR)routine, KeGetCurrentIrql(), (ULONG_PTR)parameter,
                       (ULONG_PTR)item, "a work item returned above PASSIVE_LEVEL");
    }
}

void StopWorkers() {
    for (WorkQueue &queue : Queues) {
        // All stop entries go in before the first wait: any worker may take any entry, so the
        // thread waited for first need not be the one that takes the first. Each worker returns
        // after one.
        for (ULONG i = 0; i < queue.WorkerCount; i++)
            KeInsertQueue(&queue.Queue, &queue.Stop[i]);
        for (ULONG i = 0; i < queue.WorkerCount; i++) {
            KeWaitForSingleObject(queue.Workers[i], Executive, KernelMode, FALSE, nullptr);
            ObfDereferenceObject(queue.Workers[i]);
        }
        queue.WorkerCount = 0;
        KeRundownQueue(&queue.Queue);
    }
}

} // namespace

namespace tvnt::internal {

NTSTATUS ExStartWorkers() {
    for (int type = 0; type < MaximumWorkQueue; type++) {
        WorkQueue &queue = Queues[type];
        KeInitializeQueue(&queue.Queue, WorkersPerQueue[type]);
        queue.WorkerCount = 0;
        for (ULONG i = 0; i < WorkersPerQueue[type]; i++) {
            NTSTATUS status = PsCreateKernelThread(WorkerMain, &queue, &queue.Workers[i]);
            if (!NT_SUCCESS(status)) {
                StopWorkers();
                return status;
            }
            // Counted only once the thread exists, so StopWorkers after a failed creation waits
            // just for threads that were started.
            queue.WorkerCount++;
        }
    }
    Running = true;
    return STATUS_SUCCESS;
}

void ExStopWorkers() {
    Running = false;
    StopWorkers();
}

} // namespace tvnt::internal

extern "C" {

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM WorkItem, WORK_QUEUE_TYPE QueueType) {
    if (!Running)
        KiBugCheck(INVALID_DATA_ACCESS_TRAP, (ULONG_PTR)WorkItem, 0, 0, 0,
                   "ExQueueWorkItem before the kernel was booted");
    if (QueueType < CriticalWorkQueue || QueueType >= MaximumWorkQueue)
        QueueType = DelayedWorkQueue;
    // A null Flink means not queued, so an item's Flink must be null before it is first queued.
    if (WorkItem->List.Flink != nullptr)
        KiBugCheck(INVALID_DATA_ACCESS_TRAP, (ULONG_PTR)WorkItem, 0, 0, 0, "a work item queued while already queued");
    KeInsertQueue(&Queues[QueueType].Queue, &WorkItem->List);
}

} // extern "C"
