// Handles of this process: multiples of 4, as the system hands them out. The kernel's
// handles of this process's threads (kernel_threads.h) are values of the kernel's table,
// which are small; this process's own start high above them.
#include <map>

#include "kernel32/objects.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

constexpr ULONG_PTR OwnHandlesBase = 0x01000000;

struct HandleTable {
    std::mutex Lock;
    std::map<ULONG_PTR, std::shared_ptr<Object>> Entries;
    ULONG_PTR Next = OwnHandlesBase;
};

// Never destroyed: threads may still close handles while the process exits.
HandleTable &Table() {
    static HandleTable *table = new HandleTable;
    return *table;
}

constexpr ULONG_PTR CurrentThreadPseudo = (ULONG_PTR)-2;

} // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object) {
    HandleTable &table = Table();
    std::lock_guard lock(table.Lock);
    ULONG_PTR value = table.Next;
    table.Next += 4;
    table.Entries.emplace(value, std::move(object));
    return (HANDLE)value;
}

bool InsertHandleAt(HANDLE value, std::shared_ptr<Object> object) {
    HandleTable &table = Table();
    std::lock_guard lock(table.Lock);
    auto at = (ULONG_PTR)value;
    if (at == 0 || at % 4 != 0 || at >= OwnHandlesBase)
        return false;
    return table.Entries.emplace((ULONG_PTR)value, std::move(object)).second;
}

std::shared_ptr<Object> ReferenceHandle(HANDLE handle) {
    if ((ULONG_PTR)handle == CurrentThreadPseudo)
        return CurrentThreadObject();
    HandleTable &table = Table();
    std::lock_guard lock(table.Lock);
    auto it = table.Entries.find((ULONG_PTR)handle);
    if (it == table.Entries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

std::shared_ptr<Object> RemoveHandle(HANDLE handle) {
    HandleTable &table = Table();
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(table.Lock);
        auto it = table.Entries.find((ULONG_PTR)handle);
        if (it == table.Entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        object = std::move(it->second);
        table.Entries.erase(it);
    }
    return object;
}

BOOL CompleteStatus(NTSTATUS status) {
    if (NT_SUCCESS(status))
        return TRUE;
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

} // namespace tvwin32
