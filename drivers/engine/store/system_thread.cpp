/*
 * Starts and joins system threads; the handle and object pointer filled by the start are the ones
 * the join consumes and clears.
 */
#include "store/system_thread.h"

NTSTATUS StoreStartSystemThread(PKSTART_ROUTINE routine, PVOID context, HANDLE *handle, PVOID *thread) {
    *handle = nullptr;
    *thread = nullptr;
    OBJECT_ATTRIBUTES attributes;
    // A kernel handle: no user process can reach the thread through it.
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // On failure no thread runs and both outputs are null, so a join would do nothing.
    NTSTATUS status = PsCreateSystemThread(handle, THREAD_ALL_ACCESS, &attributes, nullptr, nullptr, routine, context);
    if (!NT_SUCCESS(status)) {
        *handle = nullptr;
        return status;
    }
    status = ObReferenceObjectByHandle(*handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, thread, nullptr);
    if (!NT_SUCCESS(status)) {
        *thread = nullptr;
    }
    return status;
}

// Must not be called by the thread being joined, which would wait for its own end. A repeated call
// finds both pointers null and returns.
void StoreJoinSystemThread(HANDLE *handle, PVOID *thread) {
    if (*thread != nullptr) {
        KeWaitForSingleObject(*thread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(*thread);
        *thread = nullptr;
    } else if (*handle != nullptr) {
        // Without a referenced object the handle is all there is to wait on.
        ZwWaitForSingleObject(*handle, FALSE, nullptr);
    }
    if (*handle != nullptr) {
        ZwClose(*handle);
        *handle = nullptr;
    }
}
