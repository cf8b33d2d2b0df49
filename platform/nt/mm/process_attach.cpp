// KeStackAttachProcess and KeUnstackDetachProcess. There is one address space, so an
// attach only records which process the thread works for; mappings made "in" a process
// are mappings in this one.
#include <vector>

#include "nt/ke.h"
#include "mm/process_attach.h"

namespace tvnt::internal {
namespace {
thread_local PKPROCESS tAttached = nullptr;
} // namespace

PKPROCESS MmAttachedProcess() {
    return tAttached;
}

} // namespace tvnt::internal

extern "C" {

// The state keeps the process the thread was attached to before, so attaches nest.
VOID KeStackAttachProcess(PRKPROCESS Process, PRKAPC_STATE ApcState) {
    if (!Process || !ApcState)
        KeBugCheckEx(INVALID_PROCESS_ATTACH_ATTEMPT, reinterpret_cast<ULONG_PTR>(Process), 0, 0, 0);
    *ApcState = KAPC_STATE{};
    ApcState->Process = tvnt::internal::tAttached;
    ApcState->InProgressFlags = 1; // marks the state as in use until the detach
    tvnt::internal::tAttached = Process;
}

VOID KeUnstackDetachProcess(PRKAPC_STATE ApcState) {
    if (!ApcState || !ApcState->InProgressFlags)
        KeBugCheckEx(INVALID_PROCESS_DETACH_ATTEMPT, reinterpret_cast<ULONG_PTR>(ApcState), 0, 0, 0);
    tvnt::internal::tAttached = ApcState->Process;
    ApcState->InProgressFlags = 0;
}

} // extern "C"
