// Processes by id: PsLookupProcessByProcessId and ZwQueryInformationProcess. The System
// process is always there; user processes enter at creation and leave in their delete
// procedure.
#include "ps/ps_hooks.h"

#include <mutex>
#include <unordered_map>

#include "internal/ke.h"
#include "internal/ob.h"
#include "nt/sysinfo.h"

using namespace tvnt::internal;

namespace {

struct ProcessEntry {
    PEPROCESS Process;
    HANDLE ParentId;
};

std::mutex &TableLock() {
    static std::mutex lock;
    return lock;
}

std::unordered_map<HANDLE, ProcessEntry> &Table() {
    static std::unordered_map<HANDLE, ProcessEntry> table;
    return table;
}

// A reference only while the object still has one: a process whose last reference is
// going (its delete procedure has not yet taken it out) must not come back to life.
bool ReferenceIfAlive(PVOID object) {
    auto &count = ObHeader(object)->PointerCount;
    LONG_PTR current = count.load();
    while (current > 0) {
        if (count.compare_exchange_weak(current, current + 1))
            return true;
    }
    return false;
}

} // namespace

namespace tvnt::internal {

void PspProcessCreated(PEPROCESS process, HANDLE parentId) {
    {
        std::lock_guard<std::mutex> guard(TableLock());
        Table()[process->UniqueProcessId] = {process, parentId};
    }
    PspNotifyProcessCreated(parentId, process->UniqueProcessId);
}

void PspProcessDeleted(PEPROCESS process) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto found = Table().find(process->UniqueProcessId);
    if (found != Table().end() && found->second.Process == process)
        Table().erase(found);
}

HANDLE PspParentProcessId(PEPROCESS process) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto found = Table().find(process->UniqueProcessId);
    return found != Table().end() && found->second.Process == process ? found->second.ParentId : nullptr;
}

} // namespace tvnt::internal

extern "C" {

NTSTATUS PsLookupProcessByProcessId(HANDLE ProcessId, PEPROCESS *Process) {
    if (Process == nullptr)
        return STATUS_INVALID_PARAMETER;
    *Process = nullptr;
    PKPROCESS system = KiSystemProcess();
    if (ProcessId == system->UniqueProcessId) {
        ObfReferenceObject(system);
        *Process = system;
        return STATUS_SUCCESS;
    }
    std::lock_guard<std::mutex> guard(TableLock());
    auto found = Table().find(ProcessId);
    if (found == Table().end() || !ReferenceIfAlive(found->second.Process))
        return STATUS_INVALID_CID;
    *Process = found->second.Process;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength) {
    if (ProcessInformationClass != ProcessBasicInformation)
        return STATUS_INVALID_INFO_CLASS;
    if (ProcessInformationLength != sizeof(PROCESS_BASIC_INFORMATION))
        return STATUS_INFO_LENGTH_MISMATCH;
    if (ProcessInformation == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID object = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(ProcessHandle, PROCESS_QUERY_INFORMATION, *PsProcessType, KernelMode,
                                                &object, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto *process = static_cast<PEPROCESS>(object);
    PROCESS_BASIC_INFORMATION info{};
    info.ExitStatus = STATUS_PENDING; // still running: processes end with their last reference
    info.PebBaseAddress = nullptr;    // no user address space with a PEB here
    info.AffinityMask = KeQueryActiveProcessors();
    info.BasePriority = 8; // normal priority class
    info.UniqueProcessId = (ULONG_PTR)process->UniqueProcessId;
    info.InheritedFromUniqueProcessId = (ULONG_PTR)PspParentProcessId(process);
    ObfDereferenceObject(process);
    *static_cast<PPROCESS_BASIC_INFORMATION>(ProcessInformation) = info;
    if (ReturnLength != nullptr)
        *ReturnLength = sizeof(info);
    return STATUS_SUCCESS;
}

} // extern "C"
