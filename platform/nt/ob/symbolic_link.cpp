// Symbolic-link objects: a name whose lookup continues at its target.
#include <new>

#include "internal/ke.h"
#include "nt/kernel.h"
#include "ob/namespace.h"
#include "ob/namespace_types.h"

using namespace tvnt::internal;

extern "C" {

// Creates, opens and queries links through handles. Creation builds the body, enters the name and
// then makes the handle; opening finds the link itself and checks its type; a query copies the
// stored target out. Each call holds one reference of its own while it works and drops it before
// returning, so afterwards only the name and the handles keep a link alive.
NTSTATUS ZwCreateSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                    PUNICODE_STRING LinkTarget) {
    *LinkHandle = nullptr;
    // Length counts bytes and a WCHAR takes two, so an odd length would end in the middle of a
    // character.
    if (ObjectAttributes == nullptr || LinkTarget == nullptr || (LinkTarget->Length & 1) ||
        LinkTarget->Length > LinkTarget->MaximumLength)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObCreateObject(ObSymbolicLinkType(), sizeof(ObSymbolicLinkBody),
                                     ObjectAttributes->Attributes & OBJ_PERMANENT, &object);
    if (!NT_SUCCESS(status))
        return status;
    // ObCreateObject only zeroes the body, so the string in it must be constructed here, before
    // the insertion lets lookups find the link.
    auto *link = new (object) ObSymbolicLinkBody();
    link->Target = ObToString(LinkTarget);
    KeQuerySystemTime(&link->CreationTime);
    // With OBJ_OPENIF masked out, a taken name fails as a collision instead of returning the
    // existing object.
    status = ObInsertObjectName(object, ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory,
                                ObjectAttributes->Attributes & ~OBJ_OPENIF);
    if (NT_SUCCESS(status))
        status = ObInsertHandle(object, DesiredAccess, ObjectAttributes->Attributes, LinkHandle);
    // Without this the directory's reference would keep the name and the link after a failed
    // handle insertion.
    if (!NT_SUCCESS(status))
        ObRemoveObjectName(object);
    ObfDereferenceObject(object);
    return status;
}

NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes) {
    *LinkHandle = nullptr;
    if (ObjectAttributes == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    // OBJ_OPENLINK stops the lookup at a link in the last component instead of following it to its
    // target. The name may still belong to another kind of object, hence the type check below.
    NTSTATUS status = ObLookupObjectName(ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory,
                                         ObjectAttributes->Attributes | OBJ_OPENLINK, &object);
    if (!NT_SUCCESS(status))
        return status;
    if (ObHeader(object)->Type != ObSymbolicLinkType())
        status = STATUS_OBJECT_TYPE_MISMATCH;
    else
        status = ObInsertHandle(object, DesiredAccess, ObjectAttributes->Attributes, LinkHandle);
    ObfDereferenceObject(object);
    return status;
}

NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget, PULONG ReturnedLength) {
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(LinkHandle, SYMBOLIC_LINK_QUERY, ObSymbolicLinkType(), KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    const std::u16string &target = static_cast<ObSymbolicLinkBody *>(object)->Target;
    ULONG bytes = (ULONG)(target.size() * sizeof(WCHAR));
    // The terminator is copied when it fits and counted in the returned length.
    if (ReturnedLength != nullptr)
        *ReturnedLength = bytes + sizeof(WCHAR);
    // A target of 6 characters gives 12 bytes and a returned length of 14. A MaximumLength of 11
    // is too small, 12 takes the text without a terminator, and 14 takes both.
    if (LinkTarget->MaximumLength < bytes) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        RtlCopyMemory(LinkTarget->Buffer, target.data(), bytes);
        // The cast loses nothing, since bytes is no larger than MaximumLength here.
        LinkTarget->Length = (USHORT)bytes;
        if (LinkTarget->MaximumLength >= bytes + sizeof(WCHAR))
            LinkTarget->Buffer[target.size()] = 0;
    }
    // target refers into the body, so the reference is dropped only after the copy.
    ObfDereferenceObject(object);
    return status;
}

} // extern "C"
