// Directory objects made and opened by name.
#include <new>

#include "internal/ke.h"
#include "ob/namespace.h"
#include "ob/namespace_types.h"

using namespace tvnt::internal;

extern "C" {

// Creates and opens directory objects by name and returns handles to them. Both functions work on
// a temporary reference that they drop before returning, while the handle holds its own. Creation
// builds the object first and lets the name insertion discover an existing directory, so no
// separate lookup can race with it.
NTSTATUS ZwCreateDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess,
                                 POBJECT_ATTRIBUTES ObjectAttributes) {
    *DirectoryHandle = nullptr;
    if (ObjectAttributes == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObCreateObject(ObDirectoryType(), sizeof(ObDirectoryBody),
                                     ObjectAttributes->Attributes & OBJ_PERMANENT, &object);
    if (!NT_SUCCESS(status))
        return status;
    // Constructed before the insertion, because other threads can find the object as soon as it
    // has a name.
    new (object) ObDirectoryBody();
    PVOID existing = nullptr;
    status = ObInsertObjectName(object, ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory,
                                ObjectAttributes->Attributes, &existing);
    // With OBJ_OPENIF and a directory already there, the status is STATUS_OBJECT_NAME_EXISTS,
    // which counts as success; the handle then goes to the existing object and the caller sees
    // that status.
    PVOID opened = status == STATUS_OBJECT_NAME_EXISTS ? existing : object;
    if (NT_SUCCESS(status)) {
        NTSTATUS inserted = ObInsertHandle(opened, DesiredAccess, ObjectAttributes->Attributes, DirectoryHandle);
        if (!NT_SUCCESS(inserted)) {
            // Takes back just a name this call added; an existing directory keeps its own.
            if (opened == object)
                ObRemoveObjectName(object);
            status = inserted;
        }
    }
    if (existing != nullptr)
        ObfDereferenceObject(existing);
    ObfDereferenceObject(object);
    return status;
}

NTSTATUS ZwOpenDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess,
                               POBJECT_ATTRIBUTES ObjectAttributes) {
    *DirectoryHandle = nullptr;
    if (ObjectAttributes == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObLookupObjectName(ObjectAttributes->ObjectName, ObjectAttributes->RootDirectory,
                                         ObjectAttributes->Attributes, &object);
    if (!NT_SUCCESS(status))
        return status;
    // The lookup returns an object of whatever type has the name.
    if (ObHeader(object)->Type != ObDirectoryType())
        status = STATUS_OBJECT_TYPE_MISMATCH;
    else
        status = ObInsertHandle(object, DesiredAccess, ObjectAttributes->Attributes, DirectoryHandle);
    ObfDereferenceObject(object);
    return status;
}

} // extern "C"
