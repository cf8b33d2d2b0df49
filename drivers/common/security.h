// Security, sessions and processes: object DACLs, SIDs, acting as a user given by SID,
// the system paths, the kept System process and the process-creation notification.
#pragma once

#include "pool_string.h"

#define PX_TAG_SECURITY_DESCRIPTOR PxTag("Xsd ")
#define PX_TAG_SID PxTag("Xsid")

// PxSetDeviceDacl flags: bits 0-1 the entry's inheritance flags (OBJECT_INHERIT_ACE,
// CONTAINER_INHERIT_ACE), bit 3 an allowed entry, bit 2 (without bit 3) a denied one.
#define PX_ACE_INHERIT_MASK 0x3u
#define PX_ACE_DENY 0x4u
#define PX_ACE_ALLOW 0x8u
// Warning status of PxSetDeviceDacl when the flags name no entry kind (nothing changes).
#define PX_STATUS_NO_ACE_KIND ((NTSTATUS)0x8000002FL)

struct PxAceSpec {
    ULONG Flags;
    ACCESS_MASK Mask;
};

// The object's DACL part as a self-relative copy (PagedPool, "Xsd "; free with PxFree);
// *descriptor is null when the object has no descriptor.
NTSTATUS PxGetObjectSecurity(PVOID object, ULONG unused, PSECURITY_DESCRIPTOR *descriptor);
// S-1-1-0 (everyone) in a "Xsid" block.
NTSTATUS PxBuildWellKnownSid(PSID *sid);
// A "Xsid" copy of a valid SID (STATUS_INVALID_SID otherwise).
NTSTATUS PxCopySid(PSID sid, PSID *copy);
// A "Xsid" copy of the token's user SID.
NTSTATUS PxGetTokenUserSid(PACCESS_TOKEN token, PSID *sid);
// A "Xsid" copy of the calling thread's user SID: its impersonation token's, else its
// process's (STATUS_NO_TOKEN without either).
NTSTATUS PxGetCallerUserSid(PSID *sid);
// Replaces the object's DACL by its allowed and denied entries followed by one new entry.
NTSTATUS PxSetDeviceDacl(PVOID object, const PxAceSpec *spec, PSID sid);
// The SID a string "S-1-<authority>-<sub-authority>..." names (decimal numbers, 1 to 15
// sub-authorities) in a "Xsid" block; STATUS_INVALID_SID for anything else.
NTSTATUS PxSidFromString(PCUNICODE_STRING text, PSID *sid);

// Makes the calling thread act as the account of sid (an account SID, S-1-5-21-...) as an
// ordinary interactive user of it would: Everyone, Users and Authenticated Users, never
// an administrator, whoever the account is. The token is made here for this thread in the
// system's logon session, so the user need not be logged on; opens made with an access
// check are then checked against that user. Replaces an earlier impersonation; lasts until
// PxRevertImpersonation. STATUS_INVALID_SID for any other SID.
NTSTATUS PxImpersonateSid(PSID sid);
// The calling thread acts with its own process's rights again.
VOID PxRevertImpersonation();

// The system volume's device name, its DOS name, the Windows directory, System32 and
// Drivers; STATUS_REINITIALIZATION_NEEDED when they cannot be resolved.
NTSTATUS PxInitSystemPaths();
VOID PxFreeSystemPaths();
struct PxSystemPaths {
    PUNICODE_STRING DeviceName;
    PUNICODE_STRING DosName;
    PUNICODE_STRING WindowsDirectory;
    PUNICODE_STRING System32Directory;
    PUNICODE_STRING DriversDirectory;
};
// The paths resolved by PxInitSystemPaths (all null before or after a failure).
const PxSystemPaths *PxGetSystemPaths();

// The process the library keeps for mapping memory (the System process, from driver
// entry). A new one replaces the old; null only releases.
NTSTATUS PxSetSystemProcess(PEPROCESS process);
VOID PxReleaseSystemProcess();
// The kept process (null when none), its kernel handle and its basic information.
PEPROCESS PxGetSystemProcess();
HANDLE PxGetSystemProcessHandle();
const PROCESS_BASIC_INFORMATION *PxGetSystemProcessInfo();

// A kernel handle with the referenced object it was opened for.
typedef LONG_PTR (*PX_DEREFERENCE_ROUTINE)(PVOID object, ULONG tag);
struct PxHandleAndObject {
    HANDLE Handle;
    PVOID Object;
    PX_DEREFERENCE_ROUTINE Dereference; // null: ObfDereferenceObject
};
VOID PxCloseProcessHandle(PxHandleAndObject *entry);

// The one process-creation callback: called with (process id, referenced process).
typedef VOID (*PX_PROCESS_CALLBACK)(HANDLE processId, PEPROCESS process);
NTSTATUS PxRegisterProcessNotify(PX_PROCESS_CALLBACK routine);
VOID PxProcessNotify(HANDLE parentId, HANDLE processId, BOOLEAN created);
