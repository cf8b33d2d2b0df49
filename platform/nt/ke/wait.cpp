// KeWaitForSingleObject, KeWaitForMultipleObjects and KeDelayExecutionThread on the
// dispatcher core.
#include "internal/ke.h"

namespace tvnt::internal {
namespace {

// All three conditions are needed: a kernel-mode or non-alertable wait leaves queued user APCs
// where they are.
bool UserApcDeliverable(PKTHREAD thread, KPROCESSOR_MODE mode, BOOLEAN alertable) {
    return alertable && mode == UserMode && !IsListEmpty(&thread->UserApcList);
}

// The common wait: objects may be empty (a delay). Returns the wait status; user APCs
// are delivered here when the wait ends for them.
NTSTATUS Wait(ULONG count, PVOID objects[], WAIT_TYPE type, KPROCESSOR_MODE mode, BOOLEAN alertable,
              PLARGE_INTEGER timeout, PKWAIT_BLOCK blocks) {
    PKTHREAD thread = KiCurrentThread();
    ULONGLONG deadline = KiTimeoutToDeadline(timeout);
    NTSTATUS status;
    {
        DispatcherGuard lock(KiDispatcherLock());
        // Checked before the objects, so a pending APC ends the wait without consuming anything,
        // even if an object is already signaled.
        if (UserApcDeliverable(thread, mode, alertable)) {
            status = STATUS_USER_APC;
        } else {
            status = STATUS_TIMEOUT;
            bool satisfied = false;
            if (count > 0 && type == WaitAny) {
                // Array order decides between several signaled objects, and only the chosen one is
                // consumed. If objects 1 and 2 of three are signaled, object 1 is taken and the
                // status is STATUS_WAIT_0 + 1.
                for (ULONG i = 0; i < count && !satisfied; i++) {
                    auto *header = static_cast<DISPATCHER_HEADER *>(objects[i]);
                    if (KiIsSignaledFor(header, thread)) {
                        KiConsume(header, thread);
                        status = STATUS_WAIT_0 + i;
                        satisfied = true;
                    }
                }
            } else if (count > 0) {
                satisfied = true;
                // Every object is tested before any is consumed, so a wait for all that cannot
                // finish yet takes nothing. The lock held over both loops keeps the test results
                // true while the second one consumes.
                for (ULONG i = 0; i < count && satisfied; i++)
                    satisfied = KiIsSignaledFor(static_cast<DISPATCHER_HEADER *>(objects[i]), thread);
                if (satisfied) {
                    for (ULONG i = 0; i < count; i++)
                        KiConsume(static_cast<DISPATCHER_HEADER *>(objects[i]), thread);
                    status = STATUS_WAIT_0;
                }
            }
            // Tested after the objects, so a signaled object wins over a deadline already past. An
            // expired wait keeps the STATUS_TIMEOUT set above and never blocks; a null timeout
            // never counts as expired here.
            bool expired = timeout != nullptr && deadline <= KiInterruptTime();
            if (!satisfied && !expired) {
                // The blocks are queued under the same hold of the lock as the tests above, so no
                // signal can slip in between. For a delay the count is 0 and the loop does not
                // run, which also keeps the modulo below from dividing by zero.
                for (ULONG i = 0; i < count; i++) {
                    PKWAIT_BLOCK block = &blocks[i];
                    block->Thread = thread;
                    block->Object = objects[i];
                    // Links the blocks in a ring: for three objects 0 leads to 1, 1 to 2 and 2
                    // back to 0. A single block points to itself.
                    block->NextWaitBlock = &blocks[(i + 1) % count];
                    block->WaitKey = (USHORT)i;
                    block->WaitType = (UCHAR)type;
                    block->BlockState = 0;
                    InsertTailList(&static_cast<DISPATCHER_HEADER *>(objects[i])->WaitListHead, &block->WaitListEntry);
                }
                thread->WaitBlockList = blocks;
                thread->WaitCount = count;
                thread->Alertable = alertable;
                thread->WaitMode = mode;
                // A queue's thread that blocks elsewhere lets another of its threads run.
                PKQUEUE queue = thread->Queue;
                if (queue != nullptr) {
                    // Lowered before the call, so that KiActivateQueueWaiters works with a count
                    // that no longer includes this thread.
                    queue->CurrentCount--;
                    KiActivateQueueWaiters(queue);
                }
                status = KiBlock(lock, thread, deadline);
                // The thread's queue is read again after the block instead of reusing the pointer
                // from before it.
                if (thread->Queue != nullptr)
                    thread->Queue->CurrentCount++;
            }
        }
    }
    // Runs after the guard's scope has ended, so this function's hold on the dispatcher lock does
    // not cover the delivery. It serves both the early check and a block that ended for an APC.
    if (status == STATUS_USER_APC)
        KiDeliverUserApcs(thread);
    return status;
}

} // namespace
} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                               PLARGE_INTEGER Timeout) {
    KiCheckWaitIrql("KeWaitForSingleObject", Timeout);
    return Wait(1, &Object, WaitAny, WaitMode, Alertable, Timeout, KiCurrentThread()->WaitBlock);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON WaitReason,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    KiCheckWaitIrql("KeWaitForMultipleObjects", Timeout);
    // A count of 0 must stop here, because Wait would treat it as a plain delay.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS)
        KiBugCheck(MAXIMUM_WAIT_OBJECTS_EXCEEDED, Count, 0, 0, 0,
                   "KeWaitForMultipleObjects with a count of 0 or more than MAXIMUM_WAIT_OBJECTS");
    if (WaitBlockArray == nullptr && Count > THREAD_WAIT_OBJECTS)
        KiBugCheck(MAXIMUM_WAIT_OBJECTS_EXCEEDED, Count, 0, 0, 0,
                   "KeWaitForMultipleObjects on more than THREAD_WAIT_OBJECTS objects needs a wait block array");
    // A caller's array must stay valid until the wait returns, since its blocks are linked into
    // the objects' wait lists meanwhile.
    PKWAIT_BLOCK blocks = WaitBlockArray != nullptr ? WaitBlockArray : KiCurrentThread()->WaitBlock;
    return Wait(Count, Object, WaitType, WaitMode, Alertable, Timeout, blocks);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
    KiCheckWaitIrql("KeDelayExecutionThread", Interval);
    NTSTATUS status = Wait(0, nullptr, WaitAny, WaitMode, Alertable, Interval, nullptr);
    // For a delay, running out the time is the normal end, so it becomes success; another status,
    // such as STATUS_USER_APC, tells the caller that the delay was cut short.
    return status == STATUS_TIMEOUT ? STATUS_SUCCESS : status;
}

} // extern "C"
