// Queues: entries handed to threads waiting in KeRemoveQueue, at most MaximumCount of
// the queue's threads running at once. A thread belongs to the last queue it removed
// from; it counts as running until it asks for its next entry or blocks on something
// else, which lets a waiting thread of the queue go instead. An entry goes to the waiting
// thread that took its inserter's last entry, else to the most recent waiter.
#include <algorithm>
#include <chrono>

#include "internal/ke.h"
#include "ke/spin_wait.h"

namespace tvnt::internal {
namespace {

// A queue's thread that just finished an entry often gets the next one as soon as its
// requester has seen the end and sent again: on a busy machine that turn-around, with the
// requester's own wake, runs past a hundred microseconds, and a worker that slept by then
// costs the next transfer a wake on each side. It spins up to kQueueSpinMost before it
// sleeps. Each thread learns its own spin from its waits: a wait that ended within the most
// (a spin that long would have caught it) doubles the next spin, a longer one halves it,
// down to kQueueSpinLeast, which still catches a requester that sends again at once. A
// thread whose entries come seldom thus stops burning a processor for them. While the
// machine is crowded a spin lasts at most kQueueSpinCrowded: the processor it holds is
// wanted by a thread with work, often the very requester it waits for.
constexpr std::chrono::nanoseconds kQueueSpinMost = std::chrono::microseconds(300);
constexpr std::chrono::nanoseconds kQueueSpinLeast = std::chrono::microseconds(20);
constexpr std::chrono::nanoseconds kQueueSpinCrowded = std::chrono::microseconds(50);

thread_local std::chrono::nanoseconds EntrySpin = kQueueSpinMost;

std::chrono::nanoseconds SpinForNextEntry() {
    return KiProcessorsCrowded() ? std::min(EntrySpin, kQueueSpinCrowded) : EntrySpin;
}

void LearnEntrySpin(std::chrono::nanoseconds waited) {
    EntrySpin =
        waited <= kQueueSpinMost ? std::min(kQueueSpinMost, EntrySpin * 2) : std::max(kQueueSpinLeast, EntrySpin / 2);
}

// Header.Absolute marks a queue that was run down.
bool RunDown(PKQUEUE queue) {
    return queue->Header.Absolute != 0;
}

// Which thread a queue's thread last took an entry from, as it waited: a hint, kept for as
// many threads as there are rows (a row is taken over by the next thread that hashes to it)
// and only ever compared, never followed. Under the dispatcher lock.
struct ServedHint {
    PKTHREAD server;
    PKTHREAD inserter;
};
constexpr size_t kHintRows = 128;
ServedHint Hints[kHintRows];

ServedHint &HintOf(PKTHREAD server) {
    return Hints[(reinterpret_cast<uintptr_t>(server) * 0x9E3779B97F4A7C15ull >> 32) % kHintRows];
}

bool ServedLast(PKTHREAD server, PKTHREAD inserter) {
    const ServedHint &hint = HintOf(server);
    return hint.server == server && hint.inserter == inserter;
}

// The waiter that took the inserting thread's last entry goes first, before the most recent
// waiter: the requester's next transfer then runs where its buffer's lines still are, and on
// a thread that is most likely still spinning for it.
PKTHREAD PutLastServerFirst(PKQUEUE queue, PKTHREAD inserter) {
    PLIST_ENTRY waiters = &queue->Header.WaitListHead;
    PKTHREAD first = nullptr;
    for (PLIST_ENTRY link = waiters->Flink; link != waiters; link = link->Flink) {
        PKWAIT_BLOCK block = CONTAINING_RECORD(link, KWAIT_BLOCK, WaitListEntry);
        if (block->WaitType != WaitDequeue)
            continue;
        if (ServedLast(block->Thread, inserter)) {
            RemoveEntryList(link);
            InsertHeadList(waiters, link);
            return block->Thread;
        }
        if (first == nullptr)
            first = block->Thread;
    }
    return first;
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
    PKTHREAD inserter = KiCurrentThread();
    DispatcherGuard lock(KiDispatcherLock());
    LONG previous = queue->Header.SignalState;
    if (head)
        InsertHeadList(&queue->EntryListHead, entry);
    else
        InsertTailList(&queue->EntryListHead, entry);
    queue->Header.SignalState++;
    PKTHREAD server = PutLastServerFirst(queue, inserter);
    KiSignalWaiters(&queue->Header);
    if (server != nullptr && server->WaitSatisfied && server->QueueEntry == entry)
        HintOf(server) = {server, inserter};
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

void KiResetQueueHints() {
    DispatcherGuard lock(KiDispatcherLock());
    for (ServedHint &hint : Hints)
        hint = {};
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
    std::chrono::nanoseconds spin = SpinForNextEntry(); // may sample the machine's load: not under the lock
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
    // Waiters are served last-in first-out, which keeps the busiest threads busy; the one
    // that served an inserter last goes first for that inserter's entries.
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
    auto blocked = std::chrono::steady_clock::now();
    NTSTATUS status = KiBlock(lock, thread, deadline, spin);
    LearnEntrySpin(std::chrono::steady_clock::now() - blocked);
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

namespace tvnt {

ULONG QueueWaiters(PRKQUEUE queue) {
    internal::DispatcherGuard lock(internal::KiDispatcherLock());
    ULONG count = 0;
    PLIST_ENTRY waiters = &queue->Header.WaitListHead;
    for (PLIST_ENTRY link = waiters->Flink; link != waiters; link = link->Flink) {
        if (CONTAINING_RECORD(link, KWAIT_BLOCK, WaitListEntry)->WaitType == WaitDequeue)
            count++;
    }
    return count;
}

std::chrono::nanoseconds QueueSpin() {
    return internal::EntrySpin;
}

} // namespace tvnt
