#include "cm/key_object.h"

#include <new>

#include "internal/ob.h"

namespace tvnt::internal {
namespace {

constexpr ULONG kKeyTag = 'C' | ('m' << 8) | ('K' << 16) | (ULONG('y') << 24); // "CmKy"

const GENERIC_MAPPING kKeyMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

void DeleteKeyBody(PVOID object) {
    static_cast<CmKeyBody *>(object)->~CmKeyBody();
}

// Key objects are made permanent; one that ZwMakeTemporaryObject turned temporary takes
// its key with it when its last handle closes (a half-written key does not stay behind).
void CloseKeyBody(PVOID object, ULONG_PTR handlesLeft) {
    if (handlesLeft == 0 && !(ObHeader(object)->Flags & ObFlagPermanent))
        CmDeleteKey(*static_cast<CmKeyBody *>(object)->Key);
}

ACCESS_MASK MapAccess(ACCESS_MASK access) {
    if (access & MAXIMUM_ALLOWED)
        access = (access & ~MAXIMUM_ALLOWED) | KEY_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= kKeyMapping.GenericRead;
    if (access & GENERIC_WRITE)
        access |= kKeyMapping.GenericWrite;
    if (access & GENERIC_EXECUTE)
        access |= kKeyMapping.GenericExecute;
    if (access & GENERIC_ALL)
        access |= kKeyMapping.GenericAll;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

} // namespace

void CmRegisterKeyType() {
    ObjectTypeInitializer init;
    init.PoolTag = kKeyTag;
    init.Delete = DeleteKeyBody;
    init.Close = CloseKeyBody;
    init.Mapping = kKeyMapping;
    init.ValidAccess = KEY_ALL_ACCESS | SYNCHRONIZE | ACCESS_SYSTEM_SECURITY | KEY_WOW64_64KEY | KEY_WOW64_32KEY;
    ObSetTypeProcedures(*CmKeyObjectType, init);
}

void CmCheckIrql() {
    // The registry is pageable: touching it above PASSIVE_LEVEL is a driver bug.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, 0, KeGetCurrentIrql(), 0, 0);
}

NTSTATUS CmReferenceKey(HANDLE handle, ACCESS_MASK access, std::shared_ptr<CmKey> &key) {
    CmCheckIrql();
    // A driver's Zw call on a user's thread (a control request in the caller's context) uses
    // its kernel handles as kernel code: Windows' Zw entry points switch to KernelMode. Other
    // handles are the process's own and keep the caller's mode, so their granted access holds.
    KPROCESSOR_MODE mode = KeGetPreviousMode();
    if (((ULONG_PTR)handle & 0x80000000u) != 0)
        mode = KernelMode;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(handle, access, *CmKeyObjectType, mode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    key = static_cast<CmKeyBody *>(object)->Key;
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}

NTSTATUS CmOpenHandle(const std::shared_ptr<CmKey> &key, ACCESS_MASK access, ULONG attributes, PHANDLE handle) {
    PVOID object = nullptr;
    NTSTATUS status = ObCreateObject(*CmKeyObjectType, sizeof(CmKeyBody), OBJ_PERMANENT, &object);
    if (!NT_SUCCESS(status))
        return status;
    new (object) CmKeyBody{key};
    status = ObInsertHandle(object, MapAccess(access), attributes & (OBJ_KERNEL_HANDLE | OBJ_INHERIT), handle);
    ObfDereferenceObject(object);
    return status;
}

bool CmKeyObjectName(PVOID object, std::u16string &name) {
    if (!object || ObHeader(object)->Type != *CmKeyObjectType)
        return false;
    std::lock_guard guard(CmLock());
    name = CmFullPath(*static_cast<CmKeyBody *>(object)->Key);
    return true;
}

} // namespace tvnt::internal
