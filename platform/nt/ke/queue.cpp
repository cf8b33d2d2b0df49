// Queues: entries handed to threads waiting in KeRemoveQueue, at most MaximumCount of
// the queue's threads running at once. A thread belongs to the last queue it removed
// from; it counts as running until it asks for its next entry or blocks on something
// else, which lets a waiting thread of the queue go instead.
#include "internal/ke.h"

namespace tvnt::internal {
namespace {

// A queue's thread that just finished an entry often gets the next one within
// microseconds: it spins that long before it sleeps.
constexpr std::chrono::nanoseconds kQueueSpin = std::chrono::microseconds(50);

// Header.Absolute marks a queue that was run down.
bool RunDown(PKQUEUE queue) {
    return queue->Header.Absolute != 0;
}

void Associate(PKTHREAD thread, PKQUEUE queue) {
    PKQUEUE old = thread->Queue;
    if (old == queue) {
        queue->CurrentCount--;
        return;
    }
    if (old != nullptr) {
        RemoveEntryList(&thread->QueueListEntry);
        old->CurrentCount--;
        KiActivateQueueWaiters(old);
    }
    thread->Queue = queue;
    InsertTailList(&queue->ThreadListHead, &thread->QueueListEntry);
}

LONG Insert(PKQUEUE queue, PLIST_ENTRY entry, bool head) {
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = queue->Header.SignalState;
    if (head)
        InsertHeadList(&queue->EntryListHead, entry);
    else
        InsertTailList(&queue->EntryListHead, entry);
    queue->Header.SignalState++;
    KiSignalWaiters(&queue->Header);
    return previous;
}

} // namespace

void KiActivateQueueWaiters(PKQUEUE queue) {
    PLIST_ENTRY waiters = &queue->Header.WaitListHead;
    PLIST_ENTRY link = waiters->Flink;
    while (link != waiters && !IsListEmpty(&queue->EntryListHead) && queue->CurrentCount < queue->MaximumCount) {
        PKWAIT_BLOCK block = CONTAINING_RECORD(link, KWAIT_BLOCK, WaitListEntry);
        link = link->Flink;
        if (block->WaitType != WaitDequeue)
            continue;
        PKTHREAD thread = block->Thread;
        thread->QueueEntry = RemoveHeadList(&queue->EntryListHead);
        queue->Header.SignalState--;
        queue->CurrentCount++;
        KiUnwaitThread(thread, STATUS_SUCCESS);
    }
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID KeInitializeQueue(PRKQUEUE Queue, ULONG Count) {
    KiInitializeHeader(&Queue->Header, QueueObject, 0);
    InitializeListHead(&Queue->EntryListHead);
    InitializeListHead(&Queue->ThreadListHead);
    Queue->CurrentCount = 0;
    Queue->MaximumCount = Count != 0 ? Count : (ULONG)KeQueryActiveProcessorCountEx(ALL_PROCESSOR_GROUPS);
    if (Queue->MaximumCount == 0)
        Queue->MaximumCount = 1;
}

LONG KeInsertQueue(PRKQUEUE Queue, PLIST_ENTRY Entry) {
    return Insert(Queue, Entry, false);
}

LONG KeInsertHeadQueue(PRKQUEUE Queue, PLIST_ENTRY Entry) {
    return Insert(Queue, Entry, true);
}

PLIST_ENTRY KeRemoveQueue(PRKQUEUE Queue, KPROCESSOR_MODE WaitMode, PLARGE_INTEGER Timeout) {
    KiCheckWaitIrql("KeRemoveQueue", Timeout);
    PKTHREAD thread = KiCurrentThread();
    ULONGLONG deadline = KiTimeoutToDeadline(Timeout);
    DispatcherGuard lock(KiDispatcherLock());
    if (RunDown(Queue))
        return (PLIST_ENTRY)(LONG_PTR)STATUS_ABANDONED;
    Associate(thread, Queue);
    // Room made by this thread may let an earlier waiter run first.
    KiActivateQueueWaiters(Queue);
    if (!IsListEmpty(&Queue->EntryListHead) && Queue->CurrentCount < Queue->MaximumCount) {
        Queue->Header.SignalState--;
        Queue->CurrentCount++;
        return RemoveHeadList(&Queue->EntryListHead);
    }
    if (Timeout != nullptr && deadline <= KiInterruptTime()) {
        Queue->CurrentCount++;
        return (PLIST_ENTRY)(LONG_PTR)STATUS_TIMEOUT;
    }
    // Waiters are served last-in first-out, which keeps the busiest threads busy.
    PKWAIT_BLOCK block = &thread->WaitBlock[0];
    block->Thread = thread;
    block->Object = Queue;
    block->NextWaitBlock = block;
    block->WaitKey = 0;
    block->WaitType = WaitDequeue;
    InsertHeadList(&Queue->Header.WaitListHead, &block->WaitListEntry);
    thread->WaitBlockList = block;
    thread->WaitCount = 1;
    thread->Alertable = FALSE;
    thread->WaitMode = WaitMode;
    NTSTATUS status = KiBlock(lock, thread, deadline, kQueueSpin);
    if (status == STATUS_SUCCESS)
        return thread->QueueEntry; // counted as running by whoever handed it over
    if (status == STATUS_TIMEOUT && thread->Queue == Queue)
        Queue->CurrentCount++;
    return (PLIST_ENTRY)(LONG_PTR)status;
}

PLIST_ENTRY KeRundownQueue(PRKQUEUE Queue) {
    DispatcherGuard lock(KiDispatcherLock());
    PLIST_ENTRY first = nullptr;
    if (!IsListEmpty(&Queue->EntryListHead)) {
        first = Queue->EntryListHead.Flink;
        RemoveEntryList(&Queue->EntryListHead);
        InitializeListHead(&Queue->EntryListHead);
    }
    Queue->Header.SignalState = 0;
    Queue->Header.Absolute = 1;
    while (!IsListEmpty(&Queue->ThreadListHead)) {
        PKTHREAD thread = CONTAINING_RECORD(RemoveHeadList(&Queue->ThreadListHead), KTHREAD, QueueListEntry);
        thread->Queue = nullptr;
    }
    Queue->CurrentCount = 0;
    PLIST_ENTRY waiters = &Queue->Header.WaitListHead;
    PLIST_ENTRY link = waiters->Flink;
    while (link != waiters) {
        PKWAIT_BLOCK block = CONTAINING_RECORD(link, KWAIT_BLOCK, WaitListEntry);
        link = link->Flink;
        if (block->WaitType == WaitDequeue)
            KiUnwaitThread(block->Thread, STATUS_ABANDONED);
    }
    return first;
}

LONG KeReadStateQueue(PRKQUEUE Queue) {
    DispatcherGuard lock(KiDispatcherLock());
    return Queue->Header.SignalState;
}

} // extern "C"
