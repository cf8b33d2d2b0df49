// Processes and system threads.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/ke.h"
#include "nt/ob.h"

typedef VOID KSTART_ROUTINE(PVOID StartContext);
typedef KSTART_ROUTINE *PKSTART_ROUTINE;

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

extern "C" {

// The System process: owner of every system thread and of the kernel handle table.
extern PEPROCESS PsInitialSystemProcess;

// ProcessHandle must be NULL or NtCurrentProcess(): only system threads exist so far.
NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                              HANDLE ProcessHandle, PCLIENT_ID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; returns only (with an error) when called from another thread.
NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);
PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
HANDLE PsGetThreadId(PETHREAD Thread);
PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetCurrentProcessId();
HANDLE PsGetProcessId(PEPROCESS Process);
PEPROCESS PsGetThreadProcess(PETHREAD Thread);
PEPROCESS IoThreadToProcess(PETHREAD Thread);
BOOLEAN PsIsThreadTerminating(PETHREAD Thread);
BOOLEAN PsIsSystemThread(PETHREAD Thread);
NTSTATUS PsGetThreadExitStatus(PETHREAD Thread);
// User APCs go to a 64-bit process unchanged here.
NTSTATUS PsWrapApcWow64Thread(PVOID *ApcContext, PVOID *ApcRoutine);

// --- process lookup, queries and creation notification ---
typedef VOID (*PCREATE_PROCESS_NOTIFY_ROUTINE)(HANDLE ParentId, HANDLE ProcessId, BOOLEAN Create);

typedef enum _PROCESSINFOCLASS : int {
    ProcessBasicInformation = 0,
} PROCESSINFOCLASS;

typedef struct _PROCESS_BASIC_INFORMATION {
    NTSTATUS ExitStatus;
    PVOID PebBaseAddress;
    ULONG_PTR AffinityMask;
    KPRIORITY BasePriority;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR InheritedFromUniqueProcessId;
} PROCESS_BASIC_INFORMATION, *PPROCESS_BASIC_INFORMATION;

// At most 64 routines; they run in the creating thread after the process exists (Create
// TRUE). Processes here end with their last reference, so no exit call (Create FALSE) is
// made. Removing a routine that is not registered gives STATUS_PROCEDURE_NOT_FOUND;
// removal waits for calls of it in progress.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE NotifyRoutine, BOOLEAN Remove);
// A referenced process (ObDereferenceObject releases it); STATUS_INVALID_CID when no live
// process has the id.
NTSTATUS PsLookupProcessByProcessId(HANDLE ProcessId, PEPROCESS *Process);
// ProcessBasicInformation only (a buffer of exactly its size, else STATUS_INFO_LENGTH_MISMATCH).
NTSTATUS ZwQueryInformationProcess(HANDLE ProcessHandle, PROCESSINFOCLASS ProcessInformationClass,
                                   PVOID ProcessInformation, ULONG ProcessInformationLength, PULONG ReturnLength);

} // extern "C"
