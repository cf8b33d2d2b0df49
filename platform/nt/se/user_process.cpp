// User processes: a process object with a logon session's primary token and a handle
// table of its own, and threads of the kernel (the host's request threads, tests)
// running as threads of such a process, so that their requests carry that identity.
#include "se/token.h"

#include <atomic>
#include <new>

#include "internal/ke.h"
#include "internal/ob.h"
#include "ps/ps_hooks.h"

using namespace tvnt::internal;

NTSTATUS tvnt::CreateUserProcess(const LUID &logonId, PEPROCESS *process) {
    static std::atomic<ULONG_PTR> nextId{0x1000};
    if (process == nullptr)
        return STATUS_INVALID_PARAMETER;
    *process = nullptr;
    SeToken *token = nullptr;
    NTSTATUS status = SeCreateLogonToken(logonId, TokenPrimary, SecurityAnonymous, &token);
    if (!NT_SUCCESS(status))
        return status;
    PVOID body = nullptr;
    status = ObCreateObject(*PsProcessType, sizeof(KPROCESS), 0, &body);
    if (!NT_SUCCESS(status)) {
        ObfDereferenceObject(token);
        return status;
    }
    auto *created = new (body) KPROCESS();
    KiInitializeHeader(&created->Header, ProcessObject, 0);
    created->UniqueProcessId = (HANDLE)nextId.fetch_add(4);
    created->Handles = ObCreateHandleTable();
    created->Token = token;
    *process = created;
    PspProcessCreated(created, PsGetCurrentProcessId());
    return STATUS_SUCCESS;
}

void tvnt::SetProcessCreationMask(PEPROCESS process, ULONG mask) {
    if (process != nullptr && process != KiSystemProcess())
        process->CreationMask = (LONG)(mask & 0777);
}

NTSTATUS tvnt::EnterUserProcess(PEPROCESS process) {
    if (process == nullptr || process == KiSystemProcess())
        return STATUS_INVALID_PARAMETER;
    PKTHREAD thread = KiCurrentThread();
    ObfReferenceObject(process);
    PKPROCESS previous = thread->Process;
    thread->Process = process;
    thread->User = true;
    thread->PreviousMode = UserMode;
    if (previous != KiSystemProcess())
        ObfDereferenceObject(previous);
    return STATUS_SUCCESS;
}

// The process has ended once its handles are closed: a wait on it is satisfied from then
// on, as on a process whose last thread exited.
void tvnt::EndUserProcess(PEPROCESS process) {
    if (process == nullptr || process == KiSystemProcess())
        return;
    ObCloseAllHandles(process->Handles);
    DispatcherGuard lock(KiDispatcherLock());
    process->Header.SignalState = 1;
    KiSignalWaiters(&process->Header);
}

void tvnt::LeaveUserProcess() {
    PKTHREAD thread = KiCurrentThread();
    PKPROCESS previous = thread->Process;
    thread->Process = KiSystemProcess();
    thread->User = false;
    thread->PreviousMode = KernelMode;
    if (previous != KiSystemProcess())
        ObfDereferenceObject(previous);
}
