// Who the caller is: the primary token of a process, the impersonation token of a
// thread, and the subject context captured from both. One lock guards the token slots
// of every process and thread; the tokens themselves never change, so a captured
// context needs no lock (SeLockSubjectContext has nothing to hold).
#include "se/se_hooks.h"
#include "se/token.h"

#include <mutex>

using namespace tvnt::internal;

namespace {

// The lock is created on first use, so it does not depend on the order in which static objects are
// set up. It is not recursive: code that holds it must not call another routine here that takes
// it.
std::mutex &SubjectSlotLock() {
    static std::mutex lock;
    return lock;
}

// The System process gets the SYSTEM token the first time anyone asks.
PACCESS_TOKEN PrimaryTokenLocked(PEPROCESS process) {
    // The caller must hold SubjectSlotLock, since this may fill the slot. The token comes back
    // without a reference, so it has to be used or referenced before the lock is released. Any
    // other process with an empty slot gives null.
    if (process->Token == nullptr && process == KiSystemProcess())
        process->Token = SeSystemToken(); // a kernel-lifetime token: the slot needs no reference
    return process->Token;
}

// Uses up the caller's reference on the token whether or not the open succeeds. After success the
// handle keeps the token alive, so callers must not release or touch the token again.
NTSTATUS OpenToken(PACCESS_TOKEN token, ACCESS_MASK access, ULONG attributes, PHANDLE handle) {
    NTSTATUS status = ObOpenObjectByPointer(token, attributes, nullptr, access, *SeTokenObjectType, KernelMode, handle);
    ObfDereferenceObject(token);
    return status;
}

} // namespace

void tvnt::internal::SeDeleteProcessSecurity(PKPROCESS process) {
    // The slot holds the SYSTEM token without a reference, as PrimaryTokenLocked stores it.
    // Dropping one here would take away a reference that belongs to someone else. The lock is not
    // taken, so this must run only when nobody else can still use the process.
    if (process->Token != nullptr && process->Token != SeSystemToken())
        ObfDereferenceObject(process->Token);
    process->Token = nullptr;
}

void tvnt::internal::SeDeleteThreadSecurity(PKTHREAD thread) {
    if (thread->ImpersonationToken != nullptr)
        ObfDereferenceObject(thread->ImpersonationToken);
    thread->ImpersonationToken = nullptr;
    // A thread holds a reference on a user process but none on the System process. The Process
    // field is not cleared, so this must run only once per thread; a second call would drop the
    // reference again.
    if (thread->Process != nullptr && thread->Process != KiSystemProcess())
        ObfDereferenceObject(thread->Process);
}

extern "C" {

PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS Process) {
    if (Process == nullptr)
        return nullptr;
    // The reference is taken while the lock is held, so the token cannot leave the slot and be
    // freed between reading it and referencing it. The caller gives it back with
    // PsDereferencePrimaryToken.
    std::lock_guard lock(SubjectSlotLock());
    PACCESS_TOKEN token = PrimaryTokenLocked(Process);
    if (token != nullptr)
        ObfReferenceObject(token);
    return token;
}

VOID PsDereferencePrimaryToken(PACCESS_TOKEN PrimaryToken) {
    if (PrimaryToken != nullptr)
        ObfDereferenceObject(PrimaryToken);
}

// Returns a referenced token, or null when the thread is not impersonating. In the null case the
// output values are left as they were, which SeCaptureSubjectContext relies on. Token and settings
// are read under one lock, so they belong to the same PsImpersonateClient call.
PACCESS_TOKEN PsReferenceImpersonationToken(PETHREAD Thread, PBOOLEAN CopyOnOpen, PBOOLEAN EffectiveOnly,
                                            PSECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
    if (Thread == nullptr)
        return nullptr;
    std::lock_guard lock(SubjectSlotLock());
    PACCESS_TOKEN token = Thread->ImpersonationToken;
    if (token == nullptr)
        return nullptr;
    ObfReferenceObject(token);
    if (CopyOnOpen != nullptr)
        *CopyOnOpen = Thread->ImpersonationCopyOnOpen;
    if (EffectiveOnly != nullptr)
        *EffectiveOnly = Thread->ImpersonationEffectiveOnly;
    if (ImpersonationLevel != nullptr)
        *ImpersonationLevel = (SECURITY_IMPERSONATION_LEVEL)Thread->ImpersonationLevel;
    return token;
}

VOID PsDereferenceImpersonationToken(PACCESS_TOKEN ImpersonationToken) {
    if (ImpersonationToken != nullptr)
        ObfDereferenceObject(ImpersonationToken);
}

// Replaces whatever the thread impersonates; a null Token ends impersonation. The level is checked
// even then, so PsRevertToSelf passes a valid one.
NTSTATUS PsImpersonateClient(PETHREAD Thread, PACCESS_TOKEN Token, BOOLEAN CopyOnOpen, BOOLEAN EffectiveOnly,
                             SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
    if (Thread == nullptr || ImpersonationLevel > SecurityDelegation)
        return STATUS_INVALID_PARAMETER;
    // The new reference is taken before the old one is dropped. If Token is already the thread's
    // token, its count goes up and then down and never reaches zero in between.
    if (Token != nullptr)
        ObfReferenceObject(Token);
    PACCESS_TOKEN previous;
    {
        std::lock_guard lock(SubjectSlotLock());
        previous = Thread->ImpersonationToken;
        Thread->ImpersonationToken = Token;
        Thread->ImpersonationLevel = (UCHAR)ImpersonationLevel;
        Thread->ImpersonationCopyOnOpen = CopyOnOpen != 0;
        Thread->ImpersonationEffectiveOnly = EffectiveOnly != 0;
    }
    // Dropped after the lock is released, because this may be the last reference and would then
    // run the token's deletion, which should not happen under a lock shared by all processes and
    // threads.
    if (previous != nullptr)
        ObfDereferenceObject(previous);
    return STATUS_SUCCESS;
}

VOID PsRevertToSelf() {
    PsImpersonateClient(PsGetCurrentThread(), nullptr, FALSE, FALSE, SecurityAnonymous);
}

// Reads the session from the token while the lock is held, so no reference is needed. A process
// without a token is reported as session 0.
ULONG PsGetProcessSessionId(PEPROCESS Process) {
    std::lock_guard lock(SubjectSlotLock());
    PACCESS_TOKEN token = PrimaryTokenLocked(Process);
    return token != nullptr ? AsToken(token)->SessionId : 0;
}

ULONG PsGetCurrentProcessSessionId() {
    return PsGetProcessSessionId(PsGetCurrentProcess());
}

// Takes a reference on each token found, so the context stays usable if the thread reverts
// meanwhile. Each capture needs one SeReleaseSubjectContext. A null ClientToken means the thread
// was not impersonating and the primary token speaks for it.
VOID SeCaptureSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {
    PEPROCESS process = PsGetCurrentProcess();
    // Set beforehand because PsReferenceImpersonationToken does not write the level when there is
    // no token; otherwise the field would stay uninitialized.
    SubjectContext->ImpersonationLevel = SecurityAnonymous;
    SubjectContext->ClientToken =
        PsReferenceImpersonationToken(PsGetCurrentThread(), nullptr, nullptr, &SubjectContext->ImpersonationLevel);
    SubjectContext->PrimaryToken = PsReferencePrimaryToken(process);
    SubjectContext->ProcessAuditId = process->UniqueProcessId;
}

VOID SeLockSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {}
VOID SeUnlockSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {}

VOID SeReleaseSubjectContext(PSECURITY_SUBJECT_CONTEXT SubjectContext) {
    PsDereferenceImpersonationToken(SubjectContext->ClientToken);
    PsDereferencePrimaryToken(SubjectContext->PrimaryToken);
    // With both fields null, releasing the same context again does nothing.
    SubjectContext->ClientToken = nullptr;
    SubjectContext->PrimaryToken = nullptr;
}

// Goes from thread handle to thread to token to a new handle. A thread that is not impersonating
// gives STATUS_NO_TOKEN, an ordinary result after which callers usually turn to the process token.
NTSTATUS ZwOpenThreadTokenEx(HANDLE ThreadHandle, ACCESS_MASK DesiredAccess, BOOLEAN OpenAsSelf, ULONG HandleAttributes,
                             PHANDLE TokenHandle) {
    if (TokenHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *TokenHandle = nullptr;
    PVOID thread = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(ThreadHandle, THREAD_QUERY_INFORMATION, *PsThreadType, KernelMode, &thread, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    PACCESS_TOKEN token = PsReferenceImpersonationToken(static_cast<PETHREAD>(thread), nullptr, nullptr, nullptr);
    // The token has its own reference by now, so the thread can go. Doing this before the null
    // test releases the thread on both paths.
    ObfDereferenceObject(thread);
    if (token == nullptr)
        return STATUS_NO_TOKEN;
    return OpenToken(token, DesiredAccess, HandleAttributes, TokenHandle);
}

NTSTATUS ZwOpenThreadToken(HANDLE ThreadHandle, ACCESS_MASK DesiredAccess, BOOLEAN OpenAsSelf, PHANDLE TokenHandle) {
    return ZwOpenThreadTokenEx(ThreadHandle, DesiredAccess, OpenAsSelf, 0, TokenHandle);
}

// Same path as ZwOpenThreadTokenEx, but through the primary token. Opening the System process this
// way can be what first fills its token slot.
NTSTATUS ZwOpenProcessTokenEx(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, ULONG HandleAttributes,
                              PHANDLE TokenHandle) {
    if (TokenHandle == nullptr)
        return STATUS_INVALID_PARAMETER;
    *TokenHandle = nullptr;
    PVOID process = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(ProcessHandle, PROCESS_QUERY_INFORMATION, *PsProcessType, KernelMode,
                                                &process, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    PACCESS_TOKEN token = PsReferencePrimaryToken(static_cast<PEPROCESS>(process));
    ObfDereferenceObject(process);
    if (token == nullptr)
        return STATUS_NO_TOKEN;
    return OpenToken(token, DesiredAccess, HandleAttributes, TokenHandle);
}

NTSTATUS ZwOpenProcessToken(HANDLE ProcessHandle, ACCESS_MASK DesiredAccess, PHANDLE TokenHandle) {
    return ZwOpenProcessTokenEx(ProcessHandle, DesiredAccess, 0, TokenHandle);
}

} // extern "C"
