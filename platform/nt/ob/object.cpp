// Objects: a header in front of each body with its reference counts and type. The last
// reference runs the type's delete procedure and frees the memory, at once and at any
// IRQL (delete procedures here do not wait).
#include <cstdlib>
#include <cstring>
#include <new>

#include "internal/ke.h"
#include "internal/ob.h"
#include "ob/namespace.h"
#include "nt/ex.h"
#include "se/se_hooks.h"

namespace tvnt::internal {
namespace {

// Puts an object's header and body in one block, counts the references to it and frees it.
// Creation hands out the body pointer with one reference that belongs to the caller, and later
// calls step back from body to header through ObHeader. A count that falls to zero is the only way
// into Delete. The tagged and by-pointer variants end in the same two counting functions, so the
// rules on counts live there alone.
NTSTATUS Create(POBJECT_TYPE type, ULONG bodySize, ULONG attributes, bool tracked, PVOID *object) {
    *object = nullptr;
    SIZE_T total = sizeof(ObjectHeader) + bodySize;
    void *memory = tracked ? ExAllocatePoolWithTag(NonPagedPoolNx, total, type->Init.PoolTag) : std::malloc(total);
    if (memory == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Neither allocator clears its memory, so this is what gives the caller a zeroed body. It has
    // to come before the header is constructed, or it would wipe the header.
    std::memset(memory, 0, total);
    auto *header = new (memory) ObjectHeader();
    header->PointerCount = 1;
    header->HandleCount = 0;
    header->Type = type;
    // ObFlagUntracked records which allocator served the block, so that Delete can pick the
    // matching free.
    header->Flags = (attributes & OBJ_PERMANENT ? ObFlagPermanent : 0) | (tracked ? 0 : ObFlagUntracked);
    header->BodySize = bodySize;
    type->TotalObjects++;
    *object = header + 1;
    return STATUS_SUCCESS;
}

void Delete(ObjectHeader *header) {
    PVOID body = header + 1;
    POBJECT_TYPE type = header->Type;
    // The type's procedure runs first, while the body, the security and the name record are still
    // in place.
    if (type->Init.Delete != nullptr)
        type->Init.Delete(body);
    SeDeleteObjectSecurity(header);
    if (header->NameInfo != nullptr)
        ObFreeNameInfo(header);
    type->TotalObjects--;
    // Read before the destructor ends the header's life; type was saved above for the same reason.
    bool tracked = !(header->Flags & ObFlagUntracked);
    header->~ObjectHeader();
    if (tracked)
        ExFreePoolWithTag(header, type->Init.PoolTag);
    else
        std::free(header);
}

} // namespace

void ObSetTypeProcedures(POBJECT_TYPE type, const ObjectTypeInitializer &init) {
    // Replaces the whole initializer, PoolTag included. Delete frees with the type's current tag,
    // so the tag must not change while tracked objects of the type exist.
    type->Init = init;
}

POBJECT_TYPE ObCreateObjectType(const WCHAR *name, const ObjectTypeInitializer &init) {
    return new _OBJECT_TYPE{name, init, {0}};
}

NTSTATUS ObCreateObject(POBJECT_TYPE type, ULONG bodySize, ULONG attributes, PVOID *object) {
    return Create(type, bodySize, attributes, true, object);
}

NTSTATUS ObCreateObjectUntracked(POBJECT_TYPE type, ULONG bodySize, PVOID *object) {
    return Create(type, bodySize, OBJ_PERMANENT, false, object);
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

LONG_PTR ObfReferenceObject(PVOID Object) {
    LONG_PTR count = ObHeader(Object)->PointerCount.fetch_add(1) + 1;
    // A live object has at least one reference, so a first extra one gives 2. A result of 1 means
    // the count was already 0.
    if (count <= 1)
        KiBugCheck(REFERENCE_BY_POINTER, (ULONG_PTR)ObHeader(Object)->Type, (ULONG_PTR)Object, (ULONG_PTR)count, 0,
                   "ObReferenceObject on an object whose last reference was already gone");
    return count;
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    ObjectHeader *header = ObHeader(Object);
    LONG_PTR count = header->PointerCount.fetch_sub(1) - 1;
    if (count < 0)
        KiBugCheck(REFERENCE_BY_POINTER, (ULONG_PTR)header->Type, (ULONG_PTR)Object, (ULONG_PTR)count, 0,
                   "ObDereferenceObject dropped more references than were taken");
    // One caller alone takes the count from 1 to 0, so Delete runs once. The header is gone
    // afterwards; count is a local copy.
    if (count == 0)
        Delete(header);
    return count;
}

LONG_PTR ObfReferenceObjectWithTag(PVOID Object, ULONG Tag) {
    return ObfReferenceObject(Object);
}
LONG_PTR ObfDereferenceObjectWithTag(PVOID Object, ULONG Tag) {
    return ObfDereferenceObject(Object);
}
VOID ObDereferenceObjectDeferDelete(PVOID Object) {
    ObfDereferenceObject(Object);
}

NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode) {
    // Only the type is checked, and a null ObjectType accepts any object. A mismatch takes no
    // reference.
    if (ObjectType != nullptr && ObHeader(Object)->Type != ObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    ObfReferenceObject(Object);
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByPointerWithTag(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                           KPROCESSOR_MODE AccessMode, ULONG Tag) {
    return ObReferenceObjectByPointer(Object, DesiredAccess, ObjectType, AccessMode);
}

// A temporary object without handles loses its name at once.
VOID ObMakeTemporaryObject(PVOID Object) {
    ObHeader(Object)->Flags &= ~ObFlagPermanent;
    ObDeleteNameCheck(Object);
}

} // extern "C"
