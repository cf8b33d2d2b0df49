// Permanent symbolic links made by drivers ("\??\X:" -> "\Device\...").
#include "io/io_internal.h"

extern "C" {

// Creates and deletes named links through the Zw object calls and keeps no state of its own. A
// permanent link outlives its handles, so creation closes its handle at once, and deletion has to
// reopen the link by name to undo the permanence.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING SymbolicLinkName, PUNICODE_STRING DeviceName) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, SymbolicLinkName, OBJ_PERMANENT | OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status = ZwCreateSymbolicLinkObject(&handle, SYMBOLIC_LINK_ALL_ACCESS, &attributes, DeviceName);
    if (NT_SUCCESS(status))
        ZwClose(handle);
    return status;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING SymbolicLinkName) {
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, SymbolicLinkName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                               nullptr);
    HANDLE handle = nullptr;
    NTSTATUS status = ZwOpenSymbolicLinkObject(&handle, DELETE, &attributes);
    if (!NT_SUCCESS(status))
        return status;
    // Must come before the close: a temporary object loses its name when its last handle goes, a
    // permanent one does not.
    ZwMakeTemporaryObject(handle);
    ZwClose(handle);
    return STATUS_SUCCESS;
}

} // extern "C"
