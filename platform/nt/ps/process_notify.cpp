// Process-creation notification (PsSetCreateProcessNotifyRoutine): up to 64 routines,
// called in the creating thread once the new process can be looked up by id.
#include "ps/ps_hooks.h"

#include <mutex>
#include <shared_mutex>

namespace {

constexpr int MaxRoutines = 64;

// Calls hold the lock shared, so a removal (exclusive) waits for calls in progress and
// the routine is never called after its removal returned.
std::shared_mutex &RoutinesLock() {
    static std::shared_mutex lock;
    return lock;
}

PCREATE_PROCESS_NOTIFY_ROUTINE Routines[MaxRoutines];

} // namespace

namespace tvnt::internal {

void PspNotifyProcessCreated(HANDLE parentId, HANDLE processId) {
    std::shared_lock<std::shared_mutex> guard(RoutinesLock());
    for (PCREATE_PROCESS_NOTIFY_ROUTINE routine : Routines) {
        if (routine != nullptr)
            routine(parentId, processId, TRUE);
    }
}

} // namespace tvnt::internal

extern "C" NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove) {
    if (NotifyRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::unique_lock<std::shared_mutex> guard(RoutinesLock());
    if (Remove) {
        for (PCREATE_PROCESS_NOTIFY_ROUTINE &slot : Routines) {
            if (slot == NotifyRoutine) {
                slot = nullptr;
                return STATUS_SUCCESS;
            }
        }
        return STATUS_PROCEDURE_NOT_FOUND;
    }
    for (PCREATE_PROCESS_NOTIFY_ROUTINE &slot : Routines) {
        if (slot == nullptr) {
            slot = NotifyRoutine;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_INVALID_PARAMETER; // every slot taken
}
