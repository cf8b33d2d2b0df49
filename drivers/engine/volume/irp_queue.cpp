/*
 * Parks IRPs in a list until a consumer takes them or their cancel routine ends them. Insertion
 * wraps the request in a reference-counted entry and arms the cancel routine; removal picks the
 * first untaken entry through the list visitor, then disarms it. Disarming and the cancel routine
 * both run under the queue's spin lock, and the flags left there tell the later one who completes
 * the request. The list, the armed routine and a consumer each hold their own reference, so an
 * entry outlives whichever of them finishes first.
 */
#include "volume/irp_queue.h"

#define DRIVER_VIOLATION 0x121

namespace {

class QueueLock {
public:
    explicit QueueLock(VolCsqQueue *queue) : queue_(queue) { KeAcquireSpinLock(&queue_->lock, &irql_); }
    ~QueueLock() { KeReleaseSpinLock(&queue_->lock, irql_); }
    QueueLock(const QueueLock &) = delete;
    QueueLock &operator=(const QueueLock &) = delete;

private:
    VolCsqQueue *queue_;
    KIRQL irql_;
};

// Takes the entry's node out of the list (under the queue's lock). The list's reference on
// the entry goes with the node, through VolCsqReleaseEntry; the caller holds another one.
void Unlink(VolCsqQueue *queue, VolCsqEntry *entry) {
    // A consumer and the cancel routine may both come here for one entry; the second finds the
    // flag clear and does nothing.
    if (!(entry->flags & CSQ_IN_LIST)) {
        return;
    }
    // The taken count covers listed entries only, so it drops together with the node.
    if (entry->flags & CSQ_TAKEN) {
        queue->taken--;
        entry->flags &= ~CSQ_TAKEN;
    }
    entry->flags &= ~CSQ_IN_LIST;
    PxListNode *node = entry->node;
    entry->node = nullptr;
    PxListDeleteNode(&node, TRUE);
}

void CompleteIrp(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace

NTSTATUS VolCsqQueueCreate(VolCsqQueue **out) {
    if (out == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *queue = static_cast<VolCsqQueue *>(PxAllocHook(sizeof(VolCsqQueue), TV_TAG_IRP_QUEUE, NonPagedPoolNx));
    if (queue == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeSpinLock(&queue->lock);
    // The queue becomes the list's owner, which is how the match callback finds its way back to
    // the lock.
    NTSTATUS status = PxListCreate(&queue->list, VolCsqReleaseEntry, queue);
    if (!NT_SUCCESS(status)) {
        PxFree(queue);
        return status;
    }
    *out = queue;
    return STATUS_SUCCESS;
}

NTSTATUS VolCsqQueueDestroy(VolCsqQueue **queue) {
    if (queue == nullptr || *queue == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A request nobody will serve any more must still end.
    PIRP irp = nullptr;
    BOOLEAN cancelled = FALSE;
    while (VolCsqRemoveNextIrp(*queue, &irp, &cancelled) == STATUS_SUCCESS) {
        CompleteIrp(irp, cancelled ? STATUS_CANCELLED : STATUS_DEVICE_REMOVED);
    }
    // A failure leaves the queue allocated with its parked requests already drained, so the call
    // can be repeated.
    NTSTATUS status = PxListDestroy(&(*queue)->list, TRUE);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PxFree(*queue);
    return STATUS_SUCCESS;
}

void VolCsqFreeEntry(VolCsqEntry **slot) {
    VolCsqEntry *entry = *slot;
    *slot = nullptr;
    // Runs while the object, thread and process are still referenced. After a cancellation the
    // request has already been completed, so the callback may use irp as a value to compare but
    // must not read through it.
    if (entry->ownerCallback != nullptr) {
        entry->ownerCallback(entry->ownerContext, entry->irp, CSQ_OWNER_CLEANUP);
    }
    if (entry->object != nullptr) {
        ObDereferenceObject(entry->object);
    }
    if (entry->thread != nullptr) {
        ObDereferenceObject(entry->thread);
    }
    if (entry->process != nullptr) {
        ObDereferenceObject(entry->process);
    }
    RtlZeroMemory(entry, sizeof(*entry));
    PxFree(entry);
}

void VolCsqReleaseReference(VolCsqEntry **slot) {
    if (slot == nullptr || *slot == nullptr) {
        return;
    }
    VolCsqEntry *entry = *slot;
    *slot = nullptr;
    if (InterlockedDecrement64(&entry->refCount) == 0) {
        VolCsqFreeEntry(&entry);
    }
}

// Must not take the queue's lock: Unlink deletes nodes with that lock held, and a spin lock cannot
// be acquired twice by its holder.
void VolCsqReleaseEntry(PVOID owner, PxListNode *node) {
    auto *entry = static_cast<VolCsqEntry *>(node->payload->data);
    VolCsqReleaseReference(&entry);
}

NTSTATUS VolCsqInsertIrpWithOwner(VolCsqQueue *queue, PIRP irp, PVOID object, CSQ_OWNER_CALLBACK callback,
                                  PVOID context) {
    if (queue == nullptr || irp == nullptr || object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *entry = static_cast<VolCsqEntry *>(PxAllocHook(sizeof(VolCsqEntry), TV_TAG_QUEUE_ENTRY, NonPagedPoolNx));
    if (entry == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    entry->refCount = 1;
    entry->queue = queue;
    entry->irp = irp;
    entry->matchKey = irp;
    entry->object = object;
    ObReferenceObject(object);
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        PETHREAD thread = irp->Tail.Overlay.Thread != nullptr ? irp->Tail.Overlay.Thread : PsGetCurrentThread();
        ObReferenceObject(thread);
        entry->thread = thread;
        PEPROCESS process = IoThreadToProcess(thread);
        if (process != nullptr) {
            ObReferenceObject(process);
            entry->process = process;
        }
    }
    // Held until return, so neither the visitor nor the cancel routine can act on an entry that is
    // listed but not yet filled in.
    QueueLock hold(queue);
    PxListNode *node = nullptr;
    NTSTATUS status = PxListAppend(queue->list, entry, sizeof(VolCsqEntry), &node);
    if (!NT_SUCCESS(status)) {
        entry->ownerCallback = nullptr; // the owner never saw this entry
        VolCsqFreeEntry(&entry);
        return status;
    }
    // From here on the list owns the entry's first reference.
    entry->ownerCallback = callback;
    entry->ownerContext = context;
    entry->node = node;
    entry->flags = CSQ_IN_LIST;
    // Has to come before the cancel routine is installed, since from then on another thread may be
    // the one to complete the request.
    IoMarkIrpPending(irp);
    entry->flags |= CSQ_ARMED;
    // The reference and DriverContext[0] must be in place before IoSetCancelRoutine: the routine
    // can start at once, and it reads the entry from there before it takes the queue's lock.
    InterlockedIncrement64(&entry->refCount);
    irp->Tail.Overlay.DriverContext[0] = entry;
    IoSetCancelRoutine(irp, VolCsqCancelRoutine);
    // IoCancelIrp calls nothing if it ran before the routine was installed, so Cancel is checked
    // again. Getting the routine back means nobody will run it; getting null means IoCancelIrp has
    // it and the entry stays armed. In both cases the request stays parked and the insertion
    // succeeds.
    if (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before it was parked: the consumer sees it through VolCsqDisarmCancel.
        entry->flags &= ~CSQ_ARMED;
        InterlockedDecrement64(&entry->refCount);
    }
    PxListReleaseNode(&node);
    return STATUS_SUCCESS;
}

NTSTATUS VolCsqInsertIrp(VolCsqQueue *queue, PIRP irp, PVOID object) {
    return VolCsqInsertIrpWithOwner(queue, irp, object, nullptr, nullptr);
}

NTSTATUS VolCsqDisarmCancel(VolCsqQueue *queue, VolCsqEntry *entry) {
    if (queue == nullptr || entry == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The exchange happens under the queue's lock: a cancel routine that already owns the
    // request completes it only after taking that lock, so the request is still there.
    QueueLock hold(queue);
    // Worked count for a consumer's entry: list, armed routine and consumer make 3; unlinking
    // leaves 2, taking the routine back leaves 1, and the consumer's release frees it.
    Unlink(queue, entry);
    // The request may already be completed at this point, so irp must not be touched.
    if (entry->cancelFlags & CSQ_CANCEL_COMPLETES) {
        return STATUS_CANCELLED;
    }
    PIRP irp = entry->irp;
    KIRQL irql;
    // Lock order is queue lock first, then cancel spin lock.
    IoAcquireCancelSpinLock(&irql);
    PDRIVER_CANCEL previous = IoSetCancelRoutine(irp, nullptr);
    BOOLEAN cancel = __atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST);
    IoReleaseCancelSpinLock(irql);
    if (cancel) {
        entry->cancelFlags |= CSQ_CANCELLED;
    }
    if (previous != nullptr) {
        // Taken back: the armed reference is ours to drop (the caller holds another).
        entry->flags &= ~CSQ_ARMED;
        InterlockedDecrement64(&entry->refCount);
        return STATUS_SUCCESS;
    }
    // With no routine left to take back, this flag separates two cases: still set, a cancel
    // routine is running; cleared by the insertion, no routine will ever run.
    if (entry->flags & CSQ_ARMED) {
        // IoCancelIrp took the routine; it is on its way and completes the request.
        entry->cancelFlags |= CSQ_CANCEL_COMPLETES;
        return STATUS_CANCELLED;
    }
    return STATUS_SUCCESS; // cancelled before it was parked; the caller owns it
}

VOID VolCsqCancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    // Released before the queue's lock is taken, because VolCsqDisarmCancel nests the two the
    // other way round and would deadlock. The entry stays valid through the armed reference.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto *entry = static_cast<VolCsqEntry *>(irp->Tail.Overlay.DriverContext[0]);
    {
        QueueLock hold(entry->queue);
        Unlink(entry->queue, entry);
        entry->cancelFlags |= CSQ_CANCELLED | CSQ_CANCEL_COMPLETES;
        entry->flags &= ~CSQ_ARMED;
    }
    // Called without the queue's lock. On CSQ_OWNER_COMPLETES the owner ends the request, and only
    // the reference is dropped here.
    if (entry->ownerCallback != nullptr) {
        LONG answer = entry->ownerCallback(entry->ownerContext, irp, CSQ_OWNER_CANCEL);
        if (answer == CSQ_OWNER_COMPLETES) {
            VolCsqReleaseReference(&entry);
            return;
        }
        if (answer != CSQ_OWNER_COMPLETE_HERE) {
            VolCsqBugCheck(entry, answer);
        }
    }
    CompleteIrp(irp, STATUS_CANCELLED);
    VolCsqReleaseReference(&entry); // the armed routine's reference
}

LONG PxTableMatchCallback(PVOID context, PxList *list, PxListNode *node, PVOID payload, ULONG payloadSize,
                          PULONG outFlag) {
    auto *match = static_cast<PxTableMatchContext *>(context);
    auto *entry = static_cast<VolCsqEntry *>(payload);
    auto *queue = static_cast<VolCsqQueue *>(list->owner);
    QueueLock hold(queue);
    // The entry may have been unlinked between the list's walk reaching it and the lock being
    // acquired; 1 moves the walk on, 0 stops it.
    if (!(entry->flags & CSQ_IN_LIST)) {
        return 1;
    }
    bool found;
    if (match->mode == PX_MATCH_IRP) {
        found = entry->matchKey == match->irp;
    } else {
        found = !(entry->flags & CSQ_TAKEN);
        if (found) {
            // Marking under the lock keeps two consumers from picking the same entry.
            entry->flags |= CSQ_TAKEN;
            queue->taken++;
        }
    }
    if (!found) {
        return 1;
    }
    InterlockedIncrement64(&entry->refCount);
    match->entry = entry;
    return 0;
}

NTSTATUS VolCsqRemoveNextIrp(VolCsqQueue *queue, PIRP *irp, BOOLEAN *cancelled) {
    if (queue == nullptr || irp == nullptr || cancelled == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each skipped entry was unlinked by the disarm, so the loop advances. With A and B parked and
    // A being cancelled, the first pass drops A and the second returns B.
    for (;;) {
        PxTableMatchContext match = {PX_MATCH_UNTAKEN, nullptr, nullptr};
        PxTableEnumerate(queue->list, PxTableMatchCallback, &match, nullptr);
        if (match.entry == nullptr) {
            return STATUS_NO_MORE_ENTRIES;
        }
        VolCsqEntry *entry = match.entry;
        // Copied now, as is the cancelled state below, because the release may free the entry.
        PIRP taken = entry->irp;
        NTSTATUS status = VolCsqDisarmCancel(queue, entry);
        if (status == STATUS_CANCELLED) {
            VolCsqReleaseReference(&entry);
            continue; // its cancel routine completes it
        }
        // Ours now: nothing else writes the entry any more.
        BOOLEAN wasCancelled = (entry->cancelFlags & CSQ_CANCELLED) != 0;
        VolCsqReleaseReference(&entry);
        *irp = taken;
        *cancelled = wasCancelled;
        return STATUS_SUCCESS;
    }
}

ULONG64 VolCsqPendingCount(VolCsqQueue *queue) {
    if (queue == nullptr) {
        return 0;
    }
    // One lock covers both numbers: three listed entries with one taken give 3 - 1 = 2, and
    // unlinking the taken one lowers both.
    QueueLock hold(queue);
    return PxListCount(queue->list) - static_cast<ULONG64>(queue->taken);
}

// Reached when an owner answers a cancel with neither 1 nor 2, which leaves it unknown who
// completes the request. The entry, the answer and the IRP become the first three bug check
// parameters.
void VolCsqBugCheck(VolCsqEntry *entry, LONG answer) {
    KeBugCheckEx(DRIVER_VIOLATION, reinterpret_cast<ULONG_PTR>(entry), static_cast<ULONG_PTR>(answer),
                 reinterpret_cast<ULONG_PTR>(entry != nullptr ? entry->irp : nullptr), 0);
}
