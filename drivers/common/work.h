// One-shot millisecond timers, fire-and-forget work items and system threads.
#pragma once

#include "pool.h"

typedef void (*PX_WORK_ROUTINE)(PVOID context);
typedef NTSTATUS (*PX_THREAD_ROUTINE)(PVOID context);

typedef struct _PxWorkItem {
    ULONG waitFlag; // 0: the item frees itself after the routine; else the event is signalled
    KEVENT event;
    WORK_QUEUE_ITEM item;
    PX_WORK_ROUTINE routine;
    PVOID context;
} PxWorkItem;

// Relative, one-shot, no DPC; 0 ms fires at once.
NTSTATUS PxSetTimer(PKTIMER timer, LONG milliseconds);
// Queues routine(context) on the delayed work queue; the item frees itself.
NTSTATUS PxQueueWorkItem(PX_WORK_ROUTINE routine, PVOID context);
void PxWorkItemRoutine(PVOID item);
// Starts a system thread that runs routine(context) and ends with its status. Nobody waits
// on it by handle.
NTSTATUS PxCreateThread(PX_THREAD_ROUTINE routine, PVOID context);
void PxThreadStart(PVOID startRecord);
