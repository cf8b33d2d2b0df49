// The object manager as the kernel's own components use it: object types with their
// procedures, creating an object with a header in front of its body, and inserting a
// handle. Registry keys, threads, and later files, devices, symbolic links and
// directories are all objects made here. Private to the kernel library.
#pragma once

#include <atomic>

#include "nt/ob.h"

namespace tvnt::internal {

class HandleTable;

// Called when the last reference goes; the body is freed afterwards by the object manager.
using ObDeleteProcedure = void (*)(PVOID object);
// Called when a handle is closed, with the number of handles left.
using ObCloseProcedure = void (*)(PVOID object, ULONG_PTR handlesLeft);

struct ObjectTypeInitializer {
    ULONG PoolTag = 0;
    ObDeleteProcedure Delete = nullptr;
    ObCloseProcedure Close = nullptr;
    GENERIC_MAPPING Mapping = {};
    ACCESS_MASK ValidAccess = 0x001FFFFF;
    // The body begins with a DISPATCHER_HEADER and may be waited on through a handle.
    bool Waitable = false;
};

} // namespace tvnt::internal

struct _OBJECT_TYPE {
    const WCHAR *Name;
    tvnt::internal::ObjectTypeInitializer Init;
    std::atomic<ULONG_PTR> TotalObjects;
};

namespace tvnt::internal {

// Header in front of every object body. Names and directories will hang here: the
// namespace adds a name record without changing how bodies are reached.
struct ObjectHeader {
    std::atomic<LONG_PTR> PointerCount; // references, handles included
    std::atomic<LONG_PTR> HandleCount;
    POBJECT_TYPE Type;
    ULONG Flags;
    ULONG BodySize;
    PVOID NameInfo;           // reserved for the namespace
    PVOID SecurityDescriptor; // self-relative, owned by se/ (object_security.cpp)
};
static_assert(sizeof(ObjectHeader) % 16 == 0);

constexpr ULONG ObFlagPermanent = 0x1;
constexpr ULONG ObFlagUntracked = 0x2; // not in pool accounting (kernel-lifetime objects)

inline ObjectHeader *ObHeader(PVOID object) {
    return reinterpret_cast<ObjectHeader *>(static_cast<char *>(object) - sizeof(ObjectHeader));
}

// Gives a well-known type (PsThreadType, IoFileObjectType, CmKeyObjectType...) its
// procedures, or creates a new one. Types live as long as the library.
void ObSetTypeProcedures(POBJECT_TYPE type, const ObjectTypeInitializer &init);
POBJECT_TYPE ObCreateObjectType(const WCHAR *name, const ObjectTypeInitializer &init);

// Allocates a zeroed body of bodySize bytes with one reference. attributes takes
// OBJ_PERMANENT. The caller initialises the body before anyone else sees it.
NTSTATUS ObCreateObject(POBJECT_TYPE type, ULONG bodySize, ULONG attributes, PVOID *object);
// As ObCreateObject, kept out of the pool's leak report: for objects the kernel itself
// keeps for its lifetime (the System process, threads the kernel adopts).
NTSTATUS ObCreateObjectUntracked(POBJECT_TYPE type, ULONG bodySize, PVOID *object);

// Adds a handle to the object in the caller's handle table (kernel handle with
// OBJ_KERNEL_HANDLE) and takes a reference for it; the caller's own reference is kept.
NTSTATUS ObInsertHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, PHANDLE handle);

// A handle table: the kernel's own, and one per process for handles made without
// OBJ_KERNEL_HANDLE.
HandleTable *ObCreateHandleTable();
// Closes the handles still in a process's table and frees it (the process is going).
void ObDestroyHandleTable(HandleTable *table);
// Closes every handle of the table now; the table stays, empty.
void ObCloseAllHandles(HandleTable *table);

// Handles still open in the kernel table (reported at shutdown).
SIZE_T ObOpenHandleCount();

} // namespace tvnt::internal
