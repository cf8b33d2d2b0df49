// Key objects: what a registry handle refers to. Private to the kernel library.
#pragma once

#include <memory>
#include <string>

#include "cm/hive.h"

namespace tvnt::internal {

struct CmKeyBody {
    std::shared_ptr<CmKey> Key;
};

void CmRegisterKeyType();

// Bug check unless at PASSIVE_LEVEL.
void CmCheckIrql();

// The key behind a handle, checked for the access; STATUS_KEY_DELETED is left to the
// caller, which looks under CmLock.
NTSTATUS CmReferenceKey(HANDLE handle, ACCESS_MASK access, std::shared_ptr<CmKey> &key);
// A new handle to the key (OBJ_KERNEL_HANDLE in attributes for a kernel handle).
NTSTATUS CmOpenHandle(const std::shared_ptr<CmKey> &key, ACCESS_MASK access, ULONG attributes, PHANDLE handle);

// The full name of a key object ("\REGISTRY\MACHINE\System\..."), for the object manager.
bool CmKeyObjectName(PVOID object, std::u16string &name);

} // namespace tvnt::internal
