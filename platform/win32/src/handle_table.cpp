// Handles of this process: multiples of 4 from 4 on, as the system hands them out.
#include <map>

#include "objects.h"
#include "winternl.h"

namespace tvwin32 {
namespace {

struct HandleTable {
    std::mutex Lock;
    std::map<ULONG_PTR, std::shared_ptr<Object>> Entries;
    ULONG_PTR Next = 4;
};

// Never destroyed: threads may still close handles while the process exits.
HandleTable &Table()
{
    static HandleTable *table = new HandleTable;
    return *table;
}

// Cannot collide with a table entry, as -2 is not a multiple of 4. ReferenceHandle answers it
// before looking in the table; RemoveHandle does not know it and fails with ERROR_INVALID_HANDLE.
constexpr ULONG_PTR CurrentThreadPseudo = (ULONG_PTR)-2;

} // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object)
{
    HandleTable &table = Table();
    std::lock_guard lock(table.Lock);
    ULONG_PTR value = table.Next;
    // Values only go up, so a closed handle is not given to a later object and its further use
    // fails.
    table.Next += 4;
    table.Entries.emplace(value, std::move(object));
    return (HANDLE)value;
}

// The returned pointer shares ownership, so the object outlives a close of the handle by another
// thread.
std::shared_ptr<Object> ReferenceHandle(HANDLE handle)
{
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

std::shared_ptr<Object> RemoveHandle(HANDLE handle)
{
    HandleTable &table = Table();
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(table.Lock);
        auto it = table.Entries.find((ULONG_PTR)handle);
        if (it == table.Entries.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        // Moved out so that dropping the last reference, and running the destructor with it,
        // happens after the lock is released.
        object = std::move(it->second);
        table.Entries.erase(it);
    }
    return object;
}

BOOL CompleteStatus(NTSTATUS status)
{
    if (NT_SUCCESS(status))
        return TRUE;
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
}

} // namespace tvwin32
