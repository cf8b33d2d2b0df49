#include "object_name.h"

NTSTATUS PxGetObjectName(PVOID object, PUNICODE_STRING *name) {
    if (name == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *name = nullptr;
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG needed = 0;
    NTSTATUS status = ObQueryNameString(object, nullptr, 0, &needed);
    if (NT_SUCCESS(status)) {
        // Nothing to report without a buffer: the object has no name.
        return PxAllocUnicodeString(name, nullptr, 0, 0);
    }
    if (status != STATUS_INFO_LENGTH_MISMATCH) {
        return status;
    }
    // Twice the reported length, in case the name grows between the two queries.
    ULONG size = needed * 2;
    auto *info = static_cast<POBJECT_NAME_INFORMATION>(PxAllocHook(size, PX_TAG_COPY, NonPagedPoolNx));
    if (info == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status = ObQueryNameString(object, info, size, &needed);
    if (NT_SUCCESS(status)) {
        const UNICODE_STRING &found = info->Name;
        if (found.Length > PX_MAX_UNICODE_CAPACITY || (found.Length != 0 && found.Buffer == nullptr)) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            status = PxAllocUnicodeString(name, found.Buffer, found.Length, found.Length);
        }
    }
    PxFree(info);
    return status;
}
