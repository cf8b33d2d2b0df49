// Handles. Kernel handles (OBJ_KERNEL_HANDLE) live in one kernel table and have the high
// bit set, as on Windows; other handles live in the current process's table. A UserMode
// caller can use only its process's handles and is held to the access the handle grants.
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "internal/ke.h"
#include "internal/ob.h"
#include "ob/namespace.h"
#include "internal/reader_slots.h"

namespace tvnt::internal {

// Maps handle values to objects through growable tables of slots. ObInsertHandle references and
// counts an object before its entry becomes visible, and CloseEntry undoes both after the entry
// has left its table. Close procedures and dereferences therefore run outside the table's lock.
// Non-kernel handles are resolved in the current process's table, so the same value can mean
// different objects in different processes.
class HandleTable {
public:
    // A null Object marks a free slot.
    struct Entry {
        PVOID Object = nullptr;
        ACCESS_MASK Access = 0;
        ULONG Attributes = 0;
    };

    // Reuses the slot freed last before growing the array. The caller must already hold the
    // reference that the entry stands for.
    NTSTATUS Insert(const Entry &entry, ULONG *index) {
        std::lock_guard hold(Lock);
        if (Free.empty()) {
            // Keeps bit 31 free for the kernel mark: the highest index, 0x1FFFFFFE, encodes as
            // 0x1FFFFFFF << 2 = 0x7FFFFFFC.
            if (Entries.size() >= 0x1FFFFFFF)
                return STATUS_INSUFFICIENT_RESOURCES;
            Entries.push_back(entry);
            *index = (ULONG)Entries.size() - 1;
        } else {
            *index = Free.back();
            Free.pop_back();
            Entries[*index] = entry;
        }
        Open++;
        return STATUS_SUCCESS;
    }

    // Takes a reference on the object while the entry cannot go away.
    bool Reference(ULONG index, Entry *entry) {
        std::shared_lock hold(Lock);
        if (index >= Entries.size() || Entries[index].Object == nullptr)
            return false;
        *entry = Entries[index];
        // After the lock is released, another thread's ZwClose could drop the last reference.
        ObfReferenceObject(entry->Object);
        return true;
    }

    // When two threads close the same handle, one gets the entry and the other finds a null Object
    // and fails. The entry's reference passes to the caller.
    bool Remove(ULONG index, Entry *entry) {
        std::lock_guard hold(Lock);
        if (index >= Entries.size() || Entries[index].Object == nullptr)
            return false;
        *entry = Entries[index];
        Entries[index] = Entry{};
        Free.push_back(index);
        Open--;
        return true;
    }

    // Empties the table; the caller closes what it returns.
    std::vector<Entry> TakeAll() {
        std::lock_guard hold(Lock);
        std::vector<Entry> taken;
        for (Entry &entry : Entries)
            if (entry.Object != nullptr)
                taken.push_back(entry);
        Entries.clear();
        // Must be emptied along with Entries, or the next Insert would write to an index past the
        // end.
        Free.clear();
        Open = 0;
        return taken;
    }

    SIZE_T OpenCount() {
        std::shared_lock hold(Lock);
        return Open;
    }

private:
    ReaderSlots Lock; // shared for lookups: every request on a handle takes it
    std::vector<Entry> Entries;
    // Indexes of the slots in Entries whose Object is null, each listed once.
    std::vector<ULONG> Free;
    // Equals Entries.size() - Free.size().
    SIZE_T Open = 0;
};

namespace {

HandleTable &KernelTable() {
    static HandleTable *table = new HandleTable; // outlives every thread that may close a handle
    return *table;
}

constexpr ULONG_PTR KernelHandleBit = 0x80000000;

// Adds 1 so that slot 0 does not become a null handle, and shifts to leave the low two bits clear.
// Slot 0 gives 4 and slot 2 gives 12; kernel slot 0 gives 0xFFFFFFFF80000004.
HANDLE Encode(ULONG index, bool kernel) {
    ULONG value = (index + 1) << 2;
    if (kernel)
        return (HANDLE)(LONG_PTR)(LONG)(value | KernelHandleBit);
    return (HANDLE)(ULONG_PTR)value;
}

struct Decoded {
    HandleTable *Table = nullptr;
    ULONG Index = 0;
    bool Kernel = false;
};

// Kernel handles are sign-extended 32-bit values with bit 31 set.
bool Decode(HANDLE handle, Decoded *out) {
    auto value = (ULONG_PTR)handle;
    bool kernel = (LONG_PTR)value < 0;
    // A negative value below 0xFFFFFFFF80000000 cannot come from sign-extending 32 bits.
    if (kernel && (LONG_PTR)value < (LONG_PTR)(LONG)KernelHandleBit)
        return false;
    ULONG low = (ULONG)value & 0x7FFFFFFF;
    // Refuses null, the bare kernel bit, and values with low bits that Encode never sets.
    if (low == 0 || (low & 3) != 0)
        return false;
    out->Kernel = kernel;
    // Undoes Encode: 12 >> 2 is 3, less 1 gives slot 2.
    out->Index = (low >> 2) - 1;
    out->Table = kernel ? &KernelTable() : PsGetCurrentProcess()->Handles;
    return true;
}

// Replaces generic rights with the type's specific ones. Granted and desired access both pass
// through here, so the check in ObReferenceObjectByHandle compares like with like.
ACCESS_MASK MapAccess(ACCESS_MASK access, POBJECT_TYPE type) {
    const GENERIC_MAPPING &m = type->Init.Mapping;
    if (access & GENERIC_READ)
        access |= m.GenericRead;
    if (access & GENERIC_WRITE)
        access |= m.GenericWrite;
    if (access & GENERIC_EXECUTE)
        access |= m.GenericExecute;
    // A type with no mapping for GENERIC_ALL grants its whole ValidAccess instead.
    if (access & GENERIC_ALL)
        access |= m.GenericAll != 0 ? m.GenericAll : type->Init.ValidAccess;
    // Only what reaches here unsettled: an object opened without a check of its own (a
    // kernel-mode open, an object with no security) holds every right it has; opens that
    // are checked settle MAXIMUM_ALLOWED before they insert the handle.
    if (access & MAXIMUM_ALLOWED)
        access |= type->Init.ValidAccess;
    return access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
}

// These values have no slot in a table, so callers test for them before Decode, which would refuse
// them.
bool IsPseudoHandle(HANDLE handle) {
    return handle == NtCurrentProcess() || handle == NtCurrentThread();
}

// What ZwClose does once the entry is out of its table.
void CloseEntry(const HandleTable::Entry &entry) {
    ObjectHeader *header = ObHeader(entry.Object);
    // The atomic result gives each closer its own count, so just one of several sees zero.
    LONG_PTR left = header->HandleCount.fetch_sub(1) - 1;
    if (header->Type->Init.Close != nullptr)
        header->Type->Init.Close(entry.Object, (ULONG_PTR)left);
    if (left == 0)
        ObDeleteNameCheck(entry.Object);
    // Comes last, as the Close procedure and the name check still use the object.
    ObfDereferenceObject(entry.Object);
}

} // namespace

HandleTable *ObCreateHandleTable() {
    return new HandleTable;
}

// TakeAll empties the table under its lock first, so a Close procedure is free to use the same
// table.
void ObCloseAllHandles(HandleTable *table) {
    for (const HandleTable::Entry &entry : table->TakeAll())
        CloseEntry(entry);
}

// No other thread may still be using the table, since its lock is deleted with it.
void ObDestroyHandleTable(HandleTable *table) {
    ObCloseAllHandles(table);
    delete table;
}

// Counts the kernel table alone, not the handles of processes.
SIZE_T ObOpenHandleCount() {
    return KernelTable().OpenCount();
}

NTSTATUS ObInsertHandle(PVOID object, ACCESS_MASK grantedAccess, ULONG attributes, PHANDLE handle) {
    ObjectHeader *header = ObHeader(object);
    bool kernel = (attributes & OBJ_KERNEL_HANDLE) != 0;
    HandleTable &table = kernel ? KernelTable() : *PsGetCurrentProcess()->Handles;
    HandleTable::Entry entry{object, MapAccess(grantedAccess, header->Type), attributes & OBJ_VALID_ATTRIBUTES};
    // Reference and count come before Insert: once the entry is visible, another thread may close
    // it and take both away.
    ObfReferenceObject(object);
    header->HandleCount++;
    ULONG index = 0;
    NTSTATUS status = table.Insert(entry, &index);
    if (!NT_SUCCESS(status)) {
        // Undoes both steps; the caller's own reference is untouched.
        header->HandleCount--;
        ObfDereferenceObject(object);
        return status;
    }
    *handle = Encode(index, kernel);
    return STATUS_SUCCESS;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID *Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation) {
    *Object = nullptr;
    HandleTable::Entry entry;
    if (IsPseudoHandle(Handle)) {
        bool process = Handle == NtCurrentProcess();
        entry.Object = process ? (PVOID)PsGetCurrentProcess() : (PVOID)KiCurrentThread();
        entry.Access = process ? PROCESS_ALL_ACCESS : THREAD_ALL_ACCESS;
        // Gives pseudo handles the same reference a table entry would, so the caller always
        // dereferences in the same way.
        ObfReferenceObject(entry.Object);
    } else {
        Decoded decoded;
        // A kernel handle from a UserMode caller fails just like an unknown value. From here on,
        // each failure must drop the reference just taken.
        if (!Decode(Handle, &decoded) || (decoded.Kernel && AccessMode == UserMode) ||
            !decoded.Table->Reference(decoded.Index, &entry))
            return STATUS_INVALID_HANDLE;
    }
    POBJECT_TYPE type = ObHeader(entry.Object)->Type;
    if (ObjectType != nullptr && type != ObjectType) {
        ObfDereferenceObject(entry.Object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // Kernel-mode callers are not held to the handle's access.
    if (AccessMode == UserMode) {
        ACCESS_MASK desired = MapAccess(DesiredAccess, type);
        // All desired bits must be granted: access 0x1 against desired 0x3 leaves 0x1, which is
        // not 0x3, and is denied.
        if ((entry.Access & desired) != desired) {
            ObfDereferenceObject(entry.Object);
            return STATUS_ACCESS_DENIED;
        }
    }
    if (HandleInformation != nullptr) {
        // Pseudo handles report attributes of 0.
        HandleInformation->HandleAttributes = entry.Attributes;
        HandleInformation->GrantedAccess = entry.Access;
    }
    *Object = entry.Object;
    return STATUS_SUCCESS;
}

// Tag has no effect; the reference is an ordinary one.
NTSTATUS ObReferenceObjectByHandleWithTag(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                          KPROCESSOR_MODE AccessMode, ULONG Tag, PVOID *Object,
                                          POBJECT_HANDLE_INFORMATION HandleInformation) {
    return ObReferenceObjectByHandle(Handle, DesiredAccess, ObjectType, AccessMode, Object, HandleInformation);
}

NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PACCESS_STATE PassedAccessState,
                               ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                               PHANDLE Handle) {
    if (ObjectType != nullptr && ObHeader(Object)->Type != ObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    // A UserMode caller could not use a kernel handle, so it gets one in its process's table.
    if (AccessMode == UserMode)
        HandleAttributes &= ~OBJ_KERNEL_HANDLE;
    return ObInsertHandle(Object, DesiredAccess, HandleAttributes, Handle);
}

NTSTATUS ZwClose(HANDLE Handle) {
    if (IsPseudoHandle(Handle))
        return STATUS_SUCCESS;
    Decoded decoded;
    HandleTable::Entry entry;
    // Remove decides who closes the entry; CloseEntry then runs without the table's lock.
    if (!Decode(Handle, &decoded) || !decoded.Table->Remove(decoded.Index, &entry))
        return STATUS_INVALID_HANDLE;
    CloseEntry(entry);
    return STATUS_SUCCESS;
}

NTSTATUS ZwMakeTemporaryObject(HANDLE Handle) {
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(Handle, DELETE, nullptr, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    ObMakeTemporaryObject(object);
    ObfDereferenceObject(object);
    return STATUS_SUCCESS;
}

} // extern "C"
