// Object names for callers: the full path of a named object, a registry key's path, or
// a file's device name followed by its file name.
#include "cm/key_object.h"
#include "internal/ke.h"
#include "nt/io.h"
#include "ob/namespace.h"

using namespace tvnt::internal;

namespace {

// Reports the names of objects and references objects by name. The name's source depends on the
// type: keys are asked of the registry code, files join their device's name and their own, and the
// rest come from the namespace. ObQueryNameString places the structure and the string behind it in
// one caller buffer.
std::u16string NameOf(PVOID object) {
    POBJECT_TYPE type = ObHeader(object)->Type;
    std::u16string name;
    if (type == *CmKeyObjectType) {
        CmKeyObjectName(object, name);
        return name;
    }
    if (type == *IoFileObjectType) {
        auto *file = static_cast<PFILE_OBJECT>(object);
        name = file->DeviceObject != nullptr ? ObFullName(file->DeviceObject) : std::u16string();
        return name + ObToString(&file->FileName);
    }
    return ObFullName(object);
}

} // namespace

extern "C" {

NTSTATUS ObQueryNameString(PVOID Object, POBJECT_NAME_INFORMATION ObjectNameInfo, ULONG Length, PULONG ReturnLength) {
    std::u16string name = NameOf(Object);
    SIZE_T bytes = name.size() * sizeof(WCHAR);
    // UNICODE_STRING counts bytes in a USHORT, terminator included in MaximumLength, so the
    // longest name is 32766 characters.
    if (bytes > MAXUSHORT - sizeof(WCHAR))
        return STATUS_NAME_TOO_LONG;
    // With a 16-byte structure, "\Device" needs 16 + 14 + 2 = 32 bytes; an unnamed object needs
    // 16.
    ULONG needed = (ULONG)(sizeof(OBJECT_NAME_INFORMATION) + (name.empty() ? 0 : bytes + sizeof(WCHAR)));
    // Set before the length check, so a caller can ask for the size with a short buffer.
    if (ReturnLength != nullptr)
        *ReturnLength = needed;
    if (Length < needed)
        return STATUS_INFO_LENGTH_MISMATCH;
    if (name.empty()) {
        ObjectNameInfo->Name = UNICODE_STRING{0, 0, nullptr};
        return STATUS_SUCCESS;
    }
    // The string lies inside the caller's buffer, so Name.Buffer is valid as long as that buffer
    // is.
    auto *buffer = reinterpret_cast<PWSTR>(ObjectNameInfo + 1);
    RtlCopyMemory(buffer, name.data(), bytes);
    buffer[name.size()] = 0;
    ObjectNameInfo->Name = UNICODE_STRING{(USHORT)bytes, (USHORT)(bytes + sizeof(WCHAR)), buffer};
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByName(PUNICODE_STRING ObjectName, ULONG Attributes, PACCESS_STATE AccessState,
                                 ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                 PVOID ParseContext, PVOID *Object) {
    *Object = nullptr;
    PVOID object = nullptr;
    // With no root handle, the name must start with a backslash.
    NTSTATUS status = ObLookupObjectName(ObjectName, nullptr, Attributes, &object);
    if (!NT_SUCCESS(status))
        return status;
    if (ObjectType != nullptr && ObHeader(object)->Type != ObjectType) {
        ObfDereferenceObject(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    *Object = object;
    // The lookup's reference passes to the caller.
    return STATUS_SUCCESS;
}

} // extern "C"
