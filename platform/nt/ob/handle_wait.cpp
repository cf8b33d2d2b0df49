// Waiting on objects through handles: only types whose bodies are dispatcher objects.
#include "internal/ob.h"

namespace {

// Turns handles into referenced objects, waits on them and drops the references. They are held for
// the whole wait, so closing a handle meanwhile cannot free an object being waited on.
// ReferenceWaitable returns either success with a reference or failure with a null pointer.
NTSTATUS ReferenceWaitable(HANDLE handle, PVOID *object) {
    NTSTATUS status = ObReferenceObjectByHandle(handle, SYNCHRONIZE, nullptr, KernelMode, object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    if (!tvnt::internal::ObHeader(*object)->Type->Init.Waitable) {
        ObfDereferenceObject(*object);
        *object = nullptr;
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    return STATUS_SUCCESS;
}

} // namespace

extern "C" {

NTSTATUS ZwWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    PVOID object = nullptr;
    NTSTATUS status = ReferenceWaitable(Handle, &object);
    if (!NT_SUCCESS(status))
        return status;
    status = KeWaitForSingleObject(object, UserRequest, KernelMode, Alertable, Timeout);
    ObfDereferenceObject(object);
    return status;
}

NTSTATUS ZwWaitForMultipleObjects(ULONG Count, HANDLE Handles[], WAIT_TYPE WaitType, BOOLEAN Alertable,
                                  PLARGE_INTEGER Timeout) {
    // Checked first, since the arrays below have MAXIMUM_WAIT_OBJECTS elements.
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS)
        return STATUS_INVALID_PARAMETER_1;
    PVOID objects[MAXIMUM_WAIT_OBJECTS] = {};
    NTSTATUS status = STATUS_SUCCESS;
    ULONG referenced = 0;
    // The count includes the failing slot: if the third of five handles fails, referenced ends at
    // 3 and objects[2] is null.
    for (; referenced < Count && NT_SUCCESS(status); referenced++)
        status = ReferenceWaitable(Handles[referenced], &objects[referenced]);
    if (NT_SUCCESS(status)) {
        KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
        status =
            KeWaitForMultipleObjects(Count, objects, WaitType, UserRequest, KernelMode, Alertable, Timeout, blocks);
    }
    // Also runs after a failure, to release the handles referenced before the bad one.
    for (ULONG i = 0; i < referenced; i++)
        if (objects[i] != nullptr)
            ObfDereferenceObject(objects[i]);
    return status;
}

} // extern "C"
