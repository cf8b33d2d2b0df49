// Processes: the System process, which owns every system thread. A thread attached to
// another process (KeStackAttachProcess, in mm/) sees that one as its current process.
#include "internal/ke.h"
#include "internal/ob.h"
#include "mm/process_attach.h"
#include "nt/kernel.h"
#include "ps/ps_hooks.h"
#include "se/se_hooks.h"

using namespace tvnt::internal;

extern "C" {
// Defines the process object type and supplies the System process. KiSystemProcess creates that
// process on its first call and fills in this pointer, which is null until then.
// PsGetCurrentProcess decides which process is current, and the other current-process queries go
// through it.
PEPROCESS PsInitialSystemProcess = nullptr;
}

namespace {

void DeleteProcess(PVOID object) {
    auto *process = static_cast<PKPROCESS>(object);
    // Leaves the id table first, while the body is still intact, so no lookup can find a process
    // being torn down.
    PspProcessDeleted(process);
    SeDeleteProcessSecurity(process);
    if (process->Handles != nullptr)
        ObDestroyHandleTable(process->Handles);
    // Called by hand because the body was built with placement new; the storage isn't freed here.
    process->~_KPROCESS();
}

OBJECT_TYPE ProcessTypeObject{
    u"Process", {tvnt::MakePoolTag("Proc"), DeleteProcess, nullptr, {}, PROCESS_ALL_ACCESS, true}, {0}};
POBJECT_TYPE ProcessType = &ProcessTypeObject;

} // namespace

extern "C" {
POBJECT_TYPE *PsProcessType = &ProcessType;
}

namespace tvnt::internal {

PKPROCESS KiSystemProcess() {
    // A static initialiser runs once, and concurrent first callers wait for it.
    static PKPROCESS system = [] {
        PVOID body = nullptr;
        if (!NT_SUCCESS(ObCreateObjectUntracked(ProcessType, sizeof(KPROCESS), &body)))
            KiBugCheck(OBJECT_INITIALIZATION_FAILED, 0, 0, 0, 0, "cannot create the System process");
        auto *process = new (body) KPROCESS();
        KiInitializeHeader(&process->Header, ProcessObject, 0);
        process->UniqueProcessId = (HANDLE)(ULONG_PTR)4;
        process->Handles = ObCreateHandleTable();
        PsInitialSystemProcess = process;
        return process;
    }();
    return system;
}

} // namespace tvnt::internal

extern "C" {

PEPROCESS PsGetCurrentProcess() {
    // An attachment wins over the thread's own process; PsGetThreadProcess ignores it.
    PKPROCESS attached = MmAttachedProcess();
    return attached != nullptr ? attached : KiCurrentThread()->Process;
}

PEPROCESS IoGetCurrentProcess() {
    return PsGetCurrentProcess();
}
HANDLE PsGetCurrentProcessId() {
    return PsGetCurrentProcess()->UniqueProcessId;
}
HANDLE PsGetProcessId(PEPROCESS Process) {
    return Process->UniqueProcessId;
}
PEPROCESS PsGetThreadProcess(PETHREAD Thread) {
    return Thread->Process;
}
PEPROCESS IoThreadToProcess(PETHREAD Thread) {
    return Thread->Process;
}

} // extern "C"
