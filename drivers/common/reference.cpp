/*
 * Takes and drops object references, testing the routine pointers in PxSystemRoutines on each call
 * and falling back to the plain kernel routine when one is null. References gained by pointer or
 * by handle are dropped the same way.
 */
#include "reference.h"

#include "system_routines.h"

PVOID PxReferenceObject(PVOID object) {
    if (object == nullptr) {
        return nullptr;
    }
    if (PxSystemRoutines.ReferenceWithTag != nullptr) {
        PxSystemRoutines.ReferenceWithTag(object, PxReferenceTag);
    } else {
        ObfReferenceObject(object);
    }
    return object;
}

VOID PxDereferenceObject(PVOID object) {
    if (object == nullptr) {
        return;
    }
    if (PxSystemRoutines.DereferenceWithTag != nullptr) {
        PxSystemRoutines.DereferenceWithTag(object, PxReferenceTag);
    } else {
        ObfDereferenceObject(object);
    }
}

NTSTATUS PxReferenceObjectByHandle(HANDLE handle, PVOID *object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *object = nullptr;
    // *object is already null here, so a caller that ignores the failure can still pass it to
    // PxDereferenceObject.
    if (handle == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (PxSystemRoutines.ReferenceByHandleWithTag != nullptr) {
        return PxSystemRoutines.ReferenceByHandleWithTag(handle, 0, nullptr, KernelMode, PxReferenceTag, object,
                                                         nullptr);
    }
    return ObReferenceObjectByHandle(handle, 0, nullptr, KernelMode, object, nullptr);
}
