/*
 * Wraps kernel timers, worker-queue items and system threads. Work items and threads carry their
 * routine and context in a small pool record that passes to the worker or the new thread once the
 * start succeeds; the starter must not touch it after that.
 */
#include "work.h"

namespace {

typedef struct _PxThreadStartRecord {
    PVOID context;
    PX_THREAD_ROUTINE routine;
} PxThreadStartRecord;
static_assert(sizeof(PxThreadStartRecord) == 16);

} // namespace

NTSTATUS PxSetTimer(PKTIMER timer, LONG milliseconds) {
    if (timer == nullptr || milliseconds < 0) {
        return STATUS_INVALID_PARAMETER;
    }
    LARGE_INTEGER due;
    // Negative due times are relative, in units of 100 ns: 250 ms becomes -2500000. Widening
    // before the multiplication matters, as 300000 ms would overflow 32 bits. The caller must have
    // initialized the timer.
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeSetTimer(timer, due, nullptr);
    return STATUS_SUCCESS;
}

void PxWorkItemRoutine(PVOID item) {
    auto *work = static_cast<PxWorkItem *>(item);
    work->routine(work->context);
    // With waitFlag set the waiter owns the item and may free it as soon as the event is
    // signalled, so nothing may touch it afterwards.
    if (work->waitFlag) {
        KeSetEvent(&work->event, IO_NO_INCREMENT, FALSE);
    } else {
        PxFree(work);
    }
}

NTSTATUS PxQueueWorkItem(PX_WORK_ROUTINE routine, PVOID context) {
    if (routine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The kernel's queue links through the embedded item, which therefore must be in nonpaged
    // memory.
    auto *work = static_cast<PxWorkItem *>(PxAllocHook(sizeof(PxWorkItem), PX_TAG_COPY, NonPagedPoolNx));
    if (work == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    KeInitializeEvent(&work->event, NotificationEvent, FALSE);
    work->routine = routine;
    work->context = context;
    ExInitializeWorkItem(&work->item, PxWorkItemRoutine, work);
    ExQueueWorkItem(&work->item, DelayedWorkQueue);
    return STATUS_SUCCESS;
}

void PxThreadStart(PVOID startRecord) {
    auto *record = static_cast<PxThreadStartRecord *>(startRecord);
    PVOID context = record->context;
    PX_THREAD_ROUTINE routine = record->routine;
    // The record is freed before the routine runs, because PsTerminateSystemThread does not
    // return.
    PxFree(record);
    PsTerminateSystemThread(routine(context));
}

NTSTATUS PxCreateThread(PX_THREAD_ROUTINE routine, PVOID context) {
    if (routine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *record = static_cast<PxThreadStartRecord *>(PxAllocHook(sizeof(PxThreadStartRecord), PX_TAG_COPY, PagedPool));
    if (record == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    record->context = context;
    record->routine = routine;
    HANDLE thread = nullptr;
    NTSTATUS status =
        PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, PxThreadStart, record);
    if (!NT_SUCCESS(status)) {
        // No thread was started, so the record is still owned here.
        PxFree(record);
        return status;
    }
    // Closing the handle does not stop the thread.
    ZwClose(thread);
    return STATUS_SUCCESS;
}
