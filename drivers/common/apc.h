// User-mode APCs to client threads, wrapped for 32-bit processes where needed.
#pragma once

#include "pool.h"

#define PX_TAG_APC PxTag("Xapc")
#define PX_TAG_APC_CONTEXT PxTag("Xacc")

typedef void (*PX_APC_COMPLETION)(PVOID context);

typedef struct _PxApcContext {
    PVOID context;                // becomes the user routine's normal context
    PX_APC_COMPLETION completion; // optional; the engine passes none
} PxApcContext;

// Queues routine(context, systemArgument, 0) to the thread's user-mode APC queue.
NTSTATUS PxQueueUserApc(PKTHREAD thread, PKNORMAL_ROUTINE routine, PVOID unused, PVOID context, PVOID systemArgument);
void PxApcKernelRoutine(PKAPC apc, PKNORMAL_ROUTINE *normalRoutine, PVOID *normalContext, PVOID *systemArgument1,
                        PVOID *systemArgument2);
// Frees both blocks of an APC whose thread ended before it was delivered.
void PxApcRundownRoutine(PKAPC apc);
