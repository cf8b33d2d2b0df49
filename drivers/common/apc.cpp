/*
 * Queues a user-mode APC built from two non-paged blocks: the KAPC and a context record that
 * travels as its normal context. Once the APC is queued, either the kernel routine or the rundown
 * routine frees both blocks; until then PxQueueUserApc does. The kernel routine also swaps the
 * record for the caller's own context before the user routine starts.
 */
#include "apc.h"

NTSTATUS PxQueueUserApc(PKTHREAD thread, PKNORMAL_ROUTINE routine, PVOID unused, PVOID context, PVOID systemArgument) {
    if (thread == nullptr || routine == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto *apc = static_cast<PKAPC>(PxAllocHook(sizeof(KAPC), PX_TAG_APC, NonPagedPoolNx));
    auto *apcContext =
        static_cast<PxApcContext *>(PxAllocHook(sizeof(PxApcContext), PX_TAG_APC_CONTEXT, NonPagedPoolNx));
    if (apc == nullptr || apcContext == nullptr) {
        PxFree(apc);
        PxFree(apcContext);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    apcContext->context = context;
    KeInitializeApc(apc, thread, OriginalApcEnvironment, PxApcKernelRoutine, PxApcRundownRoutine, routine, UserMode,
                    apcContext);
    // A refused insert means that neither routine will run for this APC, so both blocks are freed
    // here.
    if (!KeInsertQueueApc(apc, systemArgument, nullptr, 0)) {
        PxFree(apc);
        PxFree(apcContext);
        return STATUS_THREAD_IS_TERMINATING;
    }
    return STATUS_SUCCESS;
}

void PxApcKernelRoutine(PKAPC apc, PKNORMAL_ROUTINE *normalRoutine, PVOID *normalContext, PVOID *systemArgument1,
                        PVOID *systemArgument2) {
    auto *apcContext = static_cast<PxApcContext *>(*normalContext);
    if (apcContext->completion != nullptr) {
        apcContext->completion(apcContext->context);
    }
    *normalContext = apcContext->context;
    // The record can go only now that its context has been handed to normalContext, which the
    // 32-bit wrapping below takes as input and rewrites.
    PxFree(apcContext);
    if (IoIs32bitProcess(nullptr)) {
        PVOID wrappedRoutine = reinterpret_cast<PVOID>(*normalRoutine);
        if (NT_SUCCESS(PsWrapApcWow64Thread(normalContext, &wrappedRoutine))) {
            *normalRoutine = reinterpret_cast<PKNORMAL_ROUTINE>(wrappedRoutine);
        } else {
            // A 64-bit routine must not run in a 32-bit process: cancel the user call.
            *normalRoutine = nullptr;
        }
    }
    PxFree(apc);
}

void PxApcRundownRoutine(PKAPC apc) {
    PVOID apcContext = apc->NormalContext;
    PxFree(apcContext);
    PxFree(apc);
}
