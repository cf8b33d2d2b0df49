// Object manager: object attributes, handles and references.
#pragma once

#include "nt/types.h"
#include "nt/status.h"
#include "nt/ke.h"

// Opaque here: code using this header can only pass the pointer along and can't read or allocate
// the type itself.
typedef struct _OBJECT_TYPE OBJECT_TYPE, *POBJECT_TYPE;

#define OBJ_INHERIT 0x00000002U
#define OBJ_PERMANENT 0x00000010U
#define OBJ_EXCLUSIVE 0x00000020U
#define OBJ_CASE_INSENSITIVE 0x00000040U
#define OBJ_OPENIF 0x00000080U
#define OBJ_OPENLINK 0x00000100U
// Puts the new handle in the kernel's table instead of the current process's. Code that may run in
// an arbitrary process needs this, or the handle would mean nothing in another process and could
// be closed by user code.
#define OBJ_KERNEL_HANDLE 0x00000200U
#define OBJ_FORCE_ACCESS_CHECK 0x00000400U
#define OBJ_DONT_REPARSE 0x00001000U
// Mask for rejecting unknown bits. The flags named above combine to 0x17F2; the mask also admits
// 0x800, which has no name here. Adding a flag outside 0x1FF2 would mean widening it.
#define OBJ_VALID_ATTRIBUTES 0x00001FF2U

// Describes the object to create or open. It holds pointers only, so the name, its characters and
// the security descriptor must stay alive until the call that takes this record returns.
typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    // When not null, ObjectName is resolved relative to this directory and must not start with a
    // backslash; when null, the name must be a full path.
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;
typedef const OBJECT_ATTRIBUTES *PCOBJECT_ATTRIBUTES;

// Arguments come as name, attributes, root, security, which isn't the field order. p is evaluated
// once for each assignment, so it must have no side effects. A quality of service has to be set
// after this macro, since it clears that field. The do/while (0) makes it one statement, usable in
// an unbraced if/else.
#define InitializeObjectAttributes(p, n, a, r, s)                                                                      \
    do {                                                                                                               \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);                                                                       \
        (p)->RootDirectory = (r);                                                                                      \
        (p)->Attributes = (a);                                                                                         \
        (p)->ObjectName = (n);                                                                                         \
        (p)->SecurityDescriptor = (s);                                                                                 \
        (p)->SecurityQualityOfService = nullptr;                                                                       \
    } while (0)

// Filled by the reference-by-handle routines on request: the attributes of the handle and the
// access it was granted, which may be more than the DesiredAccess asked for.
typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

// Pseudo-handles for the caller's own process and thread.
#define NtCurrentProcess() ((HANDLE)(LONG_PTR)-1)
#define ZwCurrentProcess() NtCurrentProcess()
// The cast to LONG_PTR widens -2 to pointer size before it becomes a handle, giving
// 0xFFFFFFFFFFFFFFFE on 64-bit. It names whichever thread uses it, so passing it to another thread
// changes its meaning.
#define NtCurrentThread() ((HANDLE)(LONG_PTR)-2)
#define ZwCurrentThread() NtCurrentThread()

// The low 16 bits of an access mask are specific to the object type, so values repeat between
// groups: 0x0001 is terminate for a thread or process but query for an event or semaphore.
#define THREAD_TERMINATE 0x0001
#define THREAD_SUSPEND_RESUME 0x0002
#define THREAD_GET_CONTEXT 0x0008
#define THREAD_SET_CONTEXT 0x0010
#define THREAD_QUERY_INFORMATION 0x0040
#define THREAD_SET_INFORMATION 0x0020
#define THREAD_ALERT 0x0004
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define PROCESS_TERMINATE 0x0001
#define PROCESS_VM_OPERATION 0x0008
#define PROCESS_VM_READ 0x0010
#define PROCESS_VM_WRITE 0x0020
#define PROCESS_DUP_HANDLE 0x0040
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
// Only two specific rights exist for events, hence 0x3 where threads and processes use 0xFFFF.
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define SEMAPHORE_QUERY_STATE 0x0001
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)

typedef struct _ACCESS_STATE ACCESS_STATE, *PACCESS_STATE;

extern "C" {

// Each of these points to a variable holding the type, so callers dereference once: pass
// *PsThreadType where a POBJECT_TYPE is expected.
extern POBJECT_TYPE *PsThreadType;
extern POBJECT_TYPE *PsProcessType;
extern POBJECT_TYPE *ExEventObjectType;
extern POBJECT_TYPE *ExSemaphoreObjectType;
extern POBJECT_TYPE *IoFileObjectType;
extern POBJECT_TYPE *IoDeviceObjectType;
extern POBJECT_TYPE *IoDriverObjectType;
extern POBJECT_TYPE *SeTokenObjectType;
extern POBJECT_TYPE *CmKeyObjectType;

// UserMode callers may only use handles of their own process and must hold DesiredAccess;
// KernelMode callers may use kernel handles and are not access-checked.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID *Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
// A reference taken with a tag should be released through the WithTag routine with the same tag,
// so that tagged counts balance.
NTSTATUS ObReferenceObjectByHandleWithTag(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                          KPROCESSOR_MODE AccessMode, ULONG Tag, PVOID *Object,
                                          POBJECT_HANDLE_INFORMATION HandleInformation);
// Takes one more reference on an object the caller already has a pointer to. That pointer must
// still be valid, normally because of an existing reference.
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE AccessMode);
NTSTATUS ObReferenceObjectByPointerWithTag(PVOID Object, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                           KPROCESSOR_MODE AccessMode, ULONG Tag);
// The returned count may be stale as soon as it is read, because other threads can change it; use
// it for diagnostics only.
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
LONG_PTR ObfReferenceObjectWithTag(PVOID Object, ULONG Tag);
LONG_PTR ObfDereferenceObjectWithTag(PVOID Object, ULONG Tag);
// Hands a final deletion to a worker instead of running it in the caller, for use where the delete
// routine could deadlock or run at the wrong level.
VOID ObDereferenceObjectDeferDelete(PVOID Object);
// Turns a pointer into a new handle. The handle keeps its own reference, so the caller still
// releases the pointer's reference and closes the handle with ZwClose.
NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PACCESS_STATE PassedAccessState,
                               ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                               PHANDLE Handle);
VOID ObMakeTemporaryObject(PVOID Object);
NTSTATUS ZwMakeTemporaryObject(HANDLE Handle);
NTSTATUS ZwClose(HANDLE Handle);
// Timeout is in 100 ns units: negative is relative, positive is absolute, zero only polls and a
// null pointer waits forever. One second from now is -10000000.
NTSTATUS ZwWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS ZwWaitForMultipleObjects(ULONG Count, HANDLE Handles[], WAIT_TYPE WaitType, BOOLEAN Alertable,
                                  PLARGE_INTEGER Timeout);

} // extern "C"

// These replace only the call form. No function of the plain name is declared here, so its address
// can't be taken as a callback.
#define ObReferenceObject(Object) ObfReferenceObject(Object)
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)
#define ObReferenceObjectWithTag(Object, Tag) ObfReferenceObjectWithTag(Object, Tag)
#define ObDereferenceObjectWithTag(Object, Tag) ObfDereferenceObjectWithTag(Object, Tag)

// --- the namespace: names, directories, symbolic links, callbacks --------------------------

#define DIRECTORY_QUERY 0x0001
#define DIRECTORY_TRAVERSE 0x0002
#define DIRECTORY_CREATE_OBJECT 0x0004
#define DIRECTORY_CREATE_SUBDIRECTORY 0x0008
// 0xF is the four directory rights together (1 | 2 | 4 | 8). SYNCHRONIZE is left out, unlike in
// the thread, process, event and semaphore masks.
#define DIRECTORY_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0xF)
#define SYMBOLIC_LINK_QUERY 0x0001
#define SYMBOLIC_LINK_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1)

// The caller's buffer must hold this record and the characters behind it. Copying the bytes
// elsewhere leaves Name.Buffer pointing into the old buffer, so it must be adjusted.
typedef struct _OBJECT_NAME_INFORMATION {
    UNICODE_STRING Name; // Buffer points just past this record
} OBJECT_NAME_INFORMATION, *POBJECT_NAME_INFORMATION;

typedef struct _CALLBACK_OBJECT *PCALLBACK_OBJECT;
// A function type, not a pointer, so it can declare a routine as well as form the pointer type
// below.
typedef VOID CALLBACK_FUNCTION(PVOID CallbackContext, PVOID Argument1, PVOID Argument2);
typedef CALLBACK_FUNCTION *PCALLBACK_FUNCTION;

// Argument 1 of "\Callback\PowerState" notifications.
#define PO_CB_SYSTEM_POWER_POLICY 0
#define PO_CB_AC_STATUS 1
#define PO_CB_BUTTON_COLLISION 2
#define PO_CB_SYSTEM_STATE_LOCK 3
#define PO_CB_LID_SWITCH_STATE 4
#define PO_CB_PROCESSOR_POWER_POLICY 5

extern "C" {

extern POBJECT_TYPE *ObDirectoryObjectType;
extern POBJECT_TYPE *ObSymbolicLinkObjectType;
extern POBJECT_TYPE *ExCallbackObjectType;

// The object's full name ("\Device\X", "\REGISTRY\MACHINE\..."), or an empty name.
NTSTATUS ObQueryNameString(PVOID Object, POBJECT_NAME_INFORMATION ObjectNameInfo, ULONG Length, PULONG ReturnLength);
// Looks the object up by name and returns a referenced pointer without making a handle; release it
// with ObDereferenceObject.
NTSTATUS ObReferenceObjectByName(PUNICODE_STRING ObjectName, ULONG Attributes, PACCESS_STATE AccessState,
                                 ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                 PVOID ParseContext, PVOID *Object);

NTSTATUS ZwCreateDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess,
                                 POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwOpenDirectoryObject(PHANDLE DirectoryHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);

NTSTATUS ZwCreateSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                    PUNICODE_STRING LinkTarget);
NTSTATUS ZwOpenSymbolicLinkObject(PHANDLE LinkHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes);
NTSTATUS ZwQuerySymbolicLinkObject(HANDLE LinkHandle, PUNICODE_STRING LinkTarget, PULONG ReturnedLength);

// Callback objects ("\Callback\X")
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT *CallbackObject, POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN Create,
                          BOOLEAN AllowMultipleCallbacks);
// The result is the registration, not the callback object. Keep it, since ExUnregisterCallback
// needs it; null means the registration failed.
PVOID ExRegisterCallback(PCALLBACK_OBJECT CallbackObject, PCALLBACK_FUNCTION CallbackFunction, PVOID CallbackContext);
VOID ExUnregisterCallback(PVOID CallbackRegistration);
// Argument1 and Argument2 reach the registered functions as their second and third parameters; the
// first is the context each gave when registering.
VOID ExNotifyCallback(PVOID CallbackObject, PVOID Argument1, PVOID Argument2);

} // extern "C"
