/*
 * Reads and rebuilds object DACLs, makes SIDs from text or tokens, and puts a thread under a token
 * built for one account. A SID from PxSidFromString or PxGetCallerUserSid can go on to
 * PxSetDeviceDacl or PxImpersonateSid, which check it again. SIDs and descriptors handed out are
 * pool blocks the caller frees. The rest works on global state: the resolved paths, the kept
 * process and the notification callback. The callback changes through interlocked operations,
 * while the paths and the kept process have no lock, so callers must order their setup, use and
 * release.
 */
#include "security.h"

#include "device.h"
#include "object_name.h"
#include "paths.h"
#include "reference.h"
#include "symlinks.h"

namespace {

// Added to the length the sizing query reports, so 100 reported bytes become an allocation of 140.
constexpr ULONG DescriptorSlack = 40;

// --- object DACLs ---

ULONG AceSize(PSID sid) {
    // SidStart already stands for the first four bytes of the SID, so its ULONG comes off before
    // the whole SID is added. The 12-byte S-1-1-0 gives 12 - 4 + 12 = 20 bytes.
    return sizeof(ACCESS_ALLOWED_ACE) - sizeof(ULONG) + RtlLengthSid(sid);
}

// Copies the allowed and denied entries of the old DACL into acl, in order and with
// their flags; other kinds (audit, object, label entries) are dropped.
NTSTATUS CopyAllowedAndDenied(PACL old, PACL acl) {
    // acl must have been sized with CopiedSize for the same DACL: an entry that does not fit makes
    // the add call fail and ends the copy with acl partly filled.
    for (ULONG index = 0; index < old->AceCount; ++index) {
        PVOID raw = nullptr;
        NTSTATUS status = RtlGetAce(old, index, &raw);
        if (!NT_SUCCESS(status))
            return status;
        // Allowed and denied entries share one layout (header, mask, SID), so one cast serves
        // both. For other kinds neither the mask nor the SID is read.
        auto *ace = static_cast<PACCESS_ALLOWED_ACE>(raw);
        auto *sid = reinterpret_cast<PSID>(&ace->SidStart);
        if (ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE)
            status = RtlAddAccessAllowedAceEx(acl, old->AclRevision, ace->Header.AceFlags, ace->Mask, sid);
        else if (ace->Header.AceType == ACCESS_DENIED_ACE_TYPE)
            status = RtlAddAccessDeniedAceEx(acl, old->AclRevision, ace->Header.AceFlags, ace->Mask, sid);
        // For a dropped entry status still holds the success of RtlGetAce, so the loop moves on.
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Room the copied entries need: the allowed and denied ones of the old DACL.
ULONG CopiedSize(PACL old) {
    ULONG size = 0;
    for (ULONG index = 0; old != nullptr && index < old->AceCount; ++index) {
        PVOID raw = nullptr;
        // Stopping early gives too small a size, but CopyAllowedAndDenied then fails at the same
        // entry, so the short ACL is not applied.
        if (!NT_SUCCESS(RtlGetAce(old, index, &raw)))
            break;
        auto *header = static_cast<PACE_HEADER>(raw);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_DENIED_ACE_TYPE)
            size += header->AceSize;
    }
    return size;
}

// --- acting as a user ---

// The name new tokens carry as their source.
constexpr CHAR TokenSourceName[TOKEN_SOURCE_LENGTH] = {'P', 'x', 'L', 'i', 'b', ' ', ' ', ' '};
// Sets both the array size and the count in CreateUserToken; raising it needs another entry filled
// in there, or the token call would read an unset one.
constexpr ULONG ImpersonationGroupCount = 3;

// Reads a decimal number up to limit at text[*at], moving *at past it.
bool ReadNumber(PCUNICODE_STRING text, ULONG *at, ULONGLONG limit, ULONGLONG *value) {
    ULONG characters = text->Length / sizeof(WCHAR);
    ULONG start = *at;
    ULONGLONG number = 0;
    while (*at < characters && text->Buffer[*at] >= u'0' && text->Buffer[*at] <= u'9') {
        // This cannot overflow: number is at most limit before the step, and the largest limit
        // passed is 2^48 - 1, so ten times that plus nine stays far below 2^64.
        number = number * 10 + (ULONGLONG)(text->Buffer[*at] - u'0');
        // Fails with *value unset and *at on the digit that went over: with a limit of 4294967295,
        // the text 4294967296 stops at its last digit.
        if (number > limit)
            return false;
        ++*at;
    }
    *value = number;
    // False when no digit was found, which refuses an empty number as in S-1--5.
    return *at > start;
}

// An account of a machine or a domain: S-1-5-21-... with at least its RID after the 21.
bool IsAccountSid(PSID sid) {
    // The SID must have passed RtlValidSid first, since its fields are read directly here.
    const UCHAR *authority = RtlIdentifierAuthoritySid(sid)->Value;
    static const UCHAR nt[6] = {0, 0, 0, 0, 0, 5};
    // RtlCompareMemory returns how many leading bytes match, so six means equal. S-1-5-18 fails on
    // its count of one, S-1-5-32-544 on its first sub-authority.
    return RtlCompareMemory(authority, nt, sizeof(nt)) == sizeof(nt) && *RtlSubAuthorityCountSid(sid) >= 2 &&
           *RtlSubAuthoritySid(sid, 0) == SECURITY_NT_NON_UNIQUE;
}

// The user and SYSTEM may do anything with what the token's holder makes.
NTSTATUS BuildDefaultDacl(PSID user, PACL *dacl) {
    // Exactly the ACL header and two entries. A user SID with five sub-authorities takes 28 bytes
    // and the SYSTEM SID 12, giving 8 + 36 + 20 = 64.
    ULONG size = sizeof(ACL) + AceSize(user) + AceSize(SeExports->SeLocalSystemSid);
    auto *acl = static_cast<PACL>(PxAllocHook(size, PX_TAG_SECURITY_DESCRIPTOR, PagedPool));
    if (acl == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = RtlCreateAcl(acl, size, ACL_REVISION);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user);
    if (NT_SUCCESS(status))
        status = RtlAddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, SeExports->SeLocalSystemSid);
    // *dacl is set only on success, so after a failure the caller has nothing to free.
    if (!NT_SUCCESS(status)) {
        PxFree(acl);
        return status;
    }
    *dacl = acl;
    return STATUS_SUCCESS;
}

// An impersonation token of an ordinary user of sid, referenced.
NTSTATUS CreateUserToken(PSID sid, PACCESS_TOKEN *token) {
    // TOKEN_GROUPS with room for the groups (the declared array has one entry).
    struct {
        // Must keep the layout of TOKEN_GROUPS, a count and then the entries, because it is cast
        // to PTOKEN_GROUPS below.
        ULONG GroupCount;
        SID_AND_ATTRIBUTES Groups[ImpersonationGroupCount];
    } groups;
    constexpr ULONG enabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    groups.GroupCount = ImpersonationGroupCount;
    groups.Groups[0] = {SeExports->SeWorldSid, enabled};
    groups.Groups[1] = {SeExports->SeAliasUsersSid, enabled};
    groups.Groups[2] = {SeExports->SeAuthenticatedUsersSid, enabled};
    TOKEN_PRIVILEGES privileges;
    privileges.PrivilegeCount = 1;
    // The one privilege lets the user pass through directories without traverse access, as
    // ordinary users can by default.
    privileges.Privileges[0] = {SeExports->SeChangeNotifyPrivilege,
                                SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED};
    TOKEN_USER user = {{sid, 0}};
    // A token's owner must be its user or a group marked as a possible owner; none of the three
    // groups has that mark, so the user owns what it creates.
    TOKEN_OWNER owner = {sid};
    TOKEN_PRIMARY_GROUP primary = {sid};
    TOKEN_DEFAULT_DACL dacl = {};
    TOKEN_SOURCE source;
    RtlCopyMemory(source.SourceName, TokenSourceName, sizeof(source.SourceName));
    NTSTATUS status = ZwAllocateLocallyUniqueId(&source.SourceIdentifier);
    if (NT_SUCCESS(status))
        status = BuildDefaultDacl(sid, &dacl.DefaultDacl);
    // Either failure leaves no DACL allocated, so there is nothing to free here.
    if (!NT_SUCCESS(status))
        return status;
    // The token takes its impersonation level from here; PxImpersonateSid later asks for the same
    // level.
    SECURITY_QUALITY_OF_SERVICE quality = {sizeof(quality), SecurityImpersonation, SECURITY_STATIC_TRACKING, FALSE};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, nullptr, OBJ_KERNEL_HANDLE, nullptr, nullptr);
    attributes.SecurityQualityOfService = &quality;
    // A token has to name an existing logon session, and the system's always exists.
    LUID logon = SYSTEM_LUID;
    LARGE_INTEGER never;
    never.QuadPart = MAXLONGLONG;
    HANDLE handle = nullptr;
    status =
        ZwCreateToken(&handle, TOKEN_IMPERSONATE | TOKEN_QUERY, &attributes, TokenImpersonation, &logon, &never, &user,
                      reinterpret_cast<PTOKEN_GROUPS>(&groups), &privileges, &owner, &primary, &dacl, &source);
    // The token has its own copy of the DACL, so the block goes whether or not the call worked.
    PxFree(dacl.DefaultDacl);
    if (!NT_SUCCESS(status))
        return status;
    // Trades the handle for an object reference, which keeps the token alive after ZwClose and
    // which the caller must drop.
    status = ObReferenceObjectByHandle(handle, TOKEN_IMPERSONATE, *SeTokenObjectType, KernelMode, token, nullptr);
    ZwClose(handle);
    return status;
}

// --- kept state ---

PxSystemPaths gSystemPaths;

// A referenced process, a kernel handle to it and its basic information as read when it was set.
// The three are replaced together, and a null Process means none is kept.
struct KeptProcess {
    PEPROCESS Process;
    HANDLE Handle;
    PROCESS_BASIC_INFORMATION Info;
};
KeptProcess gSystemProcess;

// Written with interlocked exchanges, read in the notification on any thread.
PVOID volatile gCreateCallback;
PVOID volatile gExitCallback;
// Claimed by compare-exchange before the kernel call, so of several callers registering at once
// only one makes that call.
LONG volatile gNotifyRegistered;

} // namespace

// Borrows the descriptor from the object manager, copies its DACL part with one query for the size
// and one for the data, then gives the borrowed one back. On failure *descriptor is left as it
// was.
NTSTATUS PxGetObjectSecurity(PVOID object, ULONG unused, PSECURITY_DESCRIPTOR *descriptor) {
    if (object == nullptr || descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    PSECURITY_DESCRIPTOR kept = nullptr;
    BOOLEAN allocated = FALSE;
    NTSTATUS status = ObGetObjectSecurity(object, &kept, &allocated);
    if (!NT_SUCCESS(status))
        return status;
    if (kept == nullptr) {
        *descriptor = nullptr;
        return STATUS_SUCCESS;
    }
    SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION;
    ULONG length = 0;
    // With no buffer this only asks for the size: the expected answer is STATUS_BUFFER_TOO_SMALL,
    // with the bytes needed in length.
    status = SeQuerySecurityDescriptorInfo(&which, nullptr, &length, &kept);
    PVOID copy = nullptr;
    if (status == STATUS_BUFFER_TOO_SMALL) {
        length += DescriptorSlack;
        copy = PxAllocHook(length, PX_TAG_SECURITY_DESCRIPTOR, PagedPool);
        status = copy == nullptr ? STATUS_INSUFFICIENT_RESOURCES
                                 : SeQuerySecurityDescriptorInfo(&which, copy, &length, &kept);
    } else if (NT_SUCCESS(status)) {
        status = STATUS_INVALID_SECURITY_DESCR; // a descriptor cannot be 0 bytes long
    }
    // Must follow both queries, which read from kept; allocated tells the object manager how kept
    // was obtained.
    ObReleaseObjectSecurity(kept, allocated);
    if (!NT_SUCCESS(status)) {
        PxFreeHook(&copy);
        return status;
    }
    *descriptor = copy;
    return STATUS_SUCCESS;
}

NTSTATUS PxBuildWellKnownSid(PSID *sid) {
    if (sid == nullptr)
        return STATUS_INVALID_PARAMETER;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ULONG length = RtlLengthRequiredSid(1);
    PSID made = PxAllocHook(length, PX_TAG_SID, PagedPool);
    if (made == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // This writes the header and the authority but not the sub-authority, which must be set before
    // the SID can be used.
    NTSTATUS status = RtlInitializeSid(made, &world, 1);
    if (!NT_SUCCESS(status)) {
        PxFreeHook(&made);
        return status;
    }
    *RtlSubAuthoritySid(made, 0) = SECURITY_WORLD_RID;
    *sid = made;
    return STATUS_SUCCESS;
}

NTSTATUS PxCopySid(PSID sid, PSID *copy) {
    if (sid == nullptr || copy == nullptr)
        return STATUS_INVALID_PARAMETER;
    // Checked before the length is taken, because RtlLengthSid relies on the SID's own
    // sub-authority count.
    if (!RtlValidSid(sid))
        return STATUS_INVALID_SID;
    ULONG length = RtlLengthSid(sid);
    PSID made = PxAllocHook(length, PX_TAG_SID, PagedPool);
    if (made == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = RtlCopySid(length, made, sid);
    if (!NT_SUCCESS(status)) {
        PxFreeHook(&made);
        return status;
    }
    *copy = made;
    return STATUS_SUCCESS;
}

NTSTATUS PxGetTokenUserSid(PACCESS_TOKEN token, PSID *sid) {
    if (token == nullptr || sid == nullptr)
        return STATUS_INVALID_PARAMETER;
    PVOID information = nullptr;
    NTSTATUS status = SeQueryInformationToken(token, TokenUser, &information);
    if (!NT_SUCCESS(status))
        return status;
    // The SID lies inside information, so it is copied before that buffer, which
    // SeQueryInformationToken allocated for this caller, is freed.
    status = PxCopySid(static_cast<PTOKEN_USER>(information)->User.Sid, sid);
    ExFreePool(information);
    return status;
}

// Reads the present DACL, rebuilds it with the new entry last and sets it on the object. No lock
// spans the read and the write, so callers changing one object must take turns. Entries are not
// compared, so repeating a call adds the same entry again.
NTSTATUS PxSetDeviceDacl(PVOID object, const PxAceSpec *spec, PSID sid) {
    if (object == nullptr || spec == nullptr || sid == nullptr || spec->Mask == 0)
        return STATUS_INVALID_PARAMETER;
    if (!RtlValidSid(sid))
        return STATUS_INVALID_SID;
    // The status is a warning, which NT_SUCCESS counts as a failure.
    if (!(spec->Flags & (PX_ACE_ALLOW | PX_ACE_DENY)))
        return PX_STATUS_NO_ACE_KIND;

    PSECURITY_DESCRIPTOR current = nullptr;
    NTSTATUS status = PxGetObjectSecurity(object, 0, &current);
    if (!NT_SUCCESS(status))
        return status;
    // Points into current, which therefore has to live until the entries are copied.
    PACL old = nullptr;
    if (current != nullptr) {
        BOOLEAN present = FALSE;
        BOOLEAN defaulted = FALSE;
        status = RtlGetDaclSecurityDescriptor(current, &present, &old, &defaulted);
        if (!NT_SUCCESS(status)) {
            PxFreeHook(&current);
            return status;
        }
        if (!present)
            old = nullptr;
    }

    // One block: the absolute descriptor, then the ACL behind it.
    ULONG aclSize = sizeof(ACL) + CopiedSize(old) + AceSize(sid);
    PVOID block = PxAllocHook(sizeof(SECURITY_DESCRIPTOR) + aclSize, PX_TAG_SECURITY_DESCRIPTOR, PagedPool);
    if (block == nullptr) {
        PxFreeHook(&current);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The descriptor only points to the ACL, so both must last until the object has been set;
    // sharing a block lets one free release them.
    auto *acl = reinterpret_cast<PACL>(static_cast<UCHAR *>(block) + sizeof(SECURITY_DESCRIPTOR));
    status = RtlCreateSecurityDescriptor(block, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status))
        status = RtlCreateAcl(acl, aclSize, ACL_REVISION);
    if (NT_SUCCESS(status) && old != nullptr)
        status = CopyAllowedAndDenied(old, acl);
    if (NT_SUCCESS(status)) {
        // An allowed entry wins when both kinds are set. Flags 0xB add an allowed entry with
        // inheritance flags 3, and flags 0x4 a denied one with none.
        ULONG inherit = spec->Flags & PX_ACE_INHERIT_MASK;
        status = (spec->Flags & PX_ACE_ALLOW) ? RtlAddAccessAllowedAceEx(acl, ACL_REVISION, inherit, spec->Mask, sid)
                                              : RtlAddAccessDeniedAceEx(acl, ACL_REVISION, inherit, spec->Mask, sid);
    }
    if (NT_SUCCESS(status))
        status = RtlSetDaclSecurityDescriptor(block, TRUE, acl, FALSE);
    if (NT_SUCCESS(status))
        status = ObSetSecurityObjectByPointer(object, DACL_SECURITY_INFORMATION, block);
    PxFreeHook(&block);
    PxFreeHook(&current);
    return status;
}

// Reads the authority, then a dash and a number per turn until the text ends. S-1-5-21-7 gives
// authority 5 with sub-authorities 21 and 7; S-1-5 fails for having no sub-authority, and S-1-5-
// for its empty last number.
NTSTATUS PxSidFromString(PCUNICODE_STRING text, PSID *sid) {
    if (text == nullptr || sid == nullptr || text->Buffer == nullptr)
        return STATUS_INVALID_PARAMETER;
    *sid = nullptr;
    ULONG characters = text->Length / sizeof(WCHAR);
    if (characters < 4 || text->Buffer[0] != u'S' || text->Buffer[1] != u'-' || text->Buffer[2] != u'1' ||
        text->Buffer[3] != u'-')
        return STATUS_INVALID_SID;
    ULONG at = 4;
    ULONGLONG authority = 0;
    if (!ReadNumber(text, &at, 0xFFFFFFFFFFFFull, &authority))
        return STATUS_INVALID_SID;
    ULONG subAuthorities[SID_MAX_SUB_AUTHORITIES];
    ULONG count = 0;
    while (at < characters) {
        ULONGLONG value = 0;
        // The count is tested before the store below, which keeps the index inside subAuthorities.
        if (text->Buffer[at] != u'-' || count == SID_MAX_SUB_AUTHORITIES)
            return STATUS_INVALID_SID;
        ++at;
        if (!ReadNumber(text, &at, MAXULONG, &value))
            return STATUS_INVALID_SID;
        subAuthorities[count++] = (ULONG)value;
    }
    if (count == 0)
        return STATUS_INVALID_SID;
    SID_IDENTIFIER_AUTHORITY identifier;
    // The authority is stored highest byte first: 5 becomes 0, 0, 0, 0, 0, 5, the form
    // IsAccountSid compares with.
    for (ULONG i = 0; i < 6; ++i)
        identifier.Value[i] = (UCHAR)(authority >> (8 * (5 - i)));
    ULONG length = RtlLengthRequiredSid(count);
    PSID made = PxAllocHook(length, PX_TAG_SID, PagedPool);
    if (made == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = RtlInitializeSid(made, &identifier, (UCHAR)count);
    if (!NT_SUCCESS(status)) {
        PxFreeHook(&made);
        return status;
    }
    for (ULONG i = 0; i < count; ++i)
        *RtlSubAuthoritySid(made, i) = subAuthorities[i];
    *sid = made;
    return STATUS_SUCCESS;
}

// On success the thread is still impersonating after the return, so PxRevertImpersonation must
// later run on this same thread.
NTSTATUS PxImpersonateSid(PSID sid) {
    if (sid == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (!RtlValidSid(sid) || !IsAccountSid(sid))
        return STATUS_INVALID_SID;
    PACCESS_TOKEN token = nullptr;
    NTSTATUS status = CreateUserToken(sid, &token);
    if (!NT_SUCCESS(status))
        return status;
    // The thread keeps its own reference while it impersonates.
    status = PsImpersonateClient(PsGetCurrentThread(), token, FALSE, FALSE, SecurityImpersonation);
    ObDereferenceObject(token);
    return status;
}

VOID PxRevertImpersonation() {
    PsRevertToSelf();
}

NTSTATUS PxGetCallerUserSid(PSID *sid) {
    PETHREAD thread = PsGetCurrentThread();
    if (sid == nullptr || thread == nullptr)
        return STATUS_INVALID_PARAMETER;
    BOOLEAN copyOnOpen = FALSE, effectiveOnly = FALSE;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    // The impersonation token comes first, so after PxImpersonateSid the result is the SID given
    // there.
    PACCESS_TOKEN token = PsReferenceImpersonationToken(thread, &copyOnOpen, &effectiveOnly, &level);
    if (token == nullptr) {
        PEPROCESS process = IoThreadToProcess(thread);
        if (process == nullptr)
            return STATUS_INVALID_PARAMETER;
        token = PsReferencePrimaryToken(process);
        if (token == nullptr)
            return STATUS_NO_TOKEN;
    }
    NTSTATUS status = PxGetTokenUserSid(token, sid);
    // Both lookups return a referenced token, so one release fits either path.
    ObDereferenceObject(token);
    return status;
}

// --- system paths ---

const PxSystemPaths *PxGetSystemPaths() {
    // The address stays the same, but PxInitSystemPaths and PxFreeSystemPaths free the strings
    // behind it, so none may be used across those calls.
    return &gSystemPaths;
}

VOID PxFreeSystemPaths() {
    PxFreeString(&gSystemPaths.DeviceName);
    PxFreeString(&gSystemPaths.DosName);
    PxFreeString(&gSystemPaths.WindowsDirectory);
    PxFreeString(&gSystemPaths.System32Directory);
    PxFreeString(&gSystemPaths.DriversDirectory);
}

// Each step runs only if the ones before it succeeded, since the paths build on one another: from
// the volume's device name to the Windows directory, then System32, then Drivers.
NTSTATUS PxInitSystemPaths() {
    PxFreeSystemPaths();
    PDEVICE_OBJECT device = PxFindSystemVolume();
    if (device == nullptr)
        return STATUS_REINITIALIZATION_NEEDED;
    NTSTATUS status = PxGetObjectName(device, &gSystemPaths.DeviceName);
    ObfDereferenceObject(device);
    if (NT_SUCCESS(status))
        status = PxResolveLinkPath(gSystemPaths.DeviceName, &gSystemPaths.DosName);

    UNICODE_STRING systemRoot = RTL_CONSTANT_STRING(u"\\SystemRoot");
    PUNICODE_STRING rootTarget = nullptr;
    if (NT_SUCCESS(status))
        status = PxQuerySymbolicLink(&systemRoot, &rootTarget);
    // Only the last component of the \SystemRoot target is used; the volume part comes from
    // DeviceName.
    UNICODE_STRING windowsName{};
    if (NT_SUCCESS(status))
        status = PxLastPathComponent(rootTarget, &windowsName);
    if (NT_SUCCESS(status))
        status = PxJoinPath(gSystemPaths.DeviceName, &windowsName, &gSystemPaths.WindowsDirectory);
    UNICODE_STRING system32 = RTL_CONSTANT_STRING(u"System32");
    UNICODE_STRING drivers = RTL_CONSTANT_STRING(u"Drivers");
    if (NT_SUCCESS(status))
        status = PxJoinPath(gSystemPaths.WindowsDirectory, &system32, &gSystemPaths.System32Directory);
    if (NT_SUCCESS(status))
        status = PxJoinPath(gSystemPaths.System32Directory, &drivers, &gSystemPaths.DriversDirectory);
    PxFreeString(&rootTarget);
    if (!NT_SUCCESS(status)) {
        // Removes what the earlier steps filled in, so a failure leaves no partial set.
        PxFreeSystemPaths();
        return STATUS_REINITIALIZATION_NEEDED;
    }
    return STATUS_SUCCESS;
}

// --- the kept System process ---

VOID PxReleaseSystemProcess() {
    if (gSystemProcess.Handle != nullptr)
        ZwClose(gSystemProcess.Handle);
    if (gSystemProcess.Process != nullptr)
        ObfDereferenceObject(gSystemProcess.Process);
    gSystemProcess = {};
}

NTSTATUS PxSetSystemProcess(PEPROCESS process) {
    // The old process goes first, so a failed call leaves none kept rather than the earlier one.
    PxReleaseSystemProcess();
    if (process == nullptr)
        return STATUS_SUCCESS;
    // Filled in locally and stored only when every step has worked, so a failure has just this
    // handle and reference to undo.
    KeptProcess kept{};
    ObfReferenceObject(process);
    kept.Process = process;
    NTSTATUS status = ObOpenObjectByPointer(process, OBJ_KERNEL_HANDLE, nullptr, PROCESS_ALL_ACCESS, *PsProcessType,
                                            KernelMode, &kept.Handle);
    if (NT_SUCCESS(status))
        status =
            ZwQueryInformationProcess(kept.Handle, ProcessBasicInformation, &kept.Info, sizeof(kept.Info), nullptr);
    if (!NT_SUCCESS(status)) {
        if (kept.Handle != nullptr)
            ZwClose(kept.Handle);
        ObfDereferenceObject(process);
        return status;
    }
    gSystemProcess = kept;
    return STATUS_SUCCESS;
}

PEPROCESS PxGetSystemProcess() {
    return gSystemProcess.Process;
}
HANDLE PxGetSystemProcessHandle() {
    return gSystemProcess.Handle;
}
const PROCESS_BASIC_INFORMATION *PxGetSystemProcessInfo() {
    // The information is a snapshot from PxSetSystemProcess and is not refreshed.
    return gSystemProcess.Process != nullptr ? &gSystemProcess.Info : nullptr;
}

VOID PxCloseProcessHandle(PxHandleAndObject *entry) {
    if (entry == nullptr)
        return;
    // A handle that fails to close stays in the entry, while the object is released either way.
    if (entry->Handle != nullptr && NT_SUCCESS(ZwClose(entry->Handle)))
        entry->Handle = nullptr;
    if (entry->Object != nullptr) {
        if (entry->Dereference != nullptr)
            entry->Dereference(entry->Object, PxReferenceTag);
        else
            ObfDereferenceObject(entry->Object);
        entry->Object = nullptr;
    }
}

// --- process-creation notification ---

VOID PxProcessNotify(HANDLE parentId, HANDLE processId, BOOLEAN created) {
    PVOID volatile *slot = created ? &gCreateCallback : &gExitCallback;
    // An atomic read: swapping null for null leaves the slot unchanged.
    PVOID callback = InterlockedCompareExchangePointer(slot, nullptr, nullptr);
    if (callback == nullptr || processId == (HANDLE)(LONG_PTR)-1)
        return;
    PEPROCESS process = nullptr;
    // The reference lasts only for the callback, which must take its own to keep the process
    // longer.
    if (!NT_SUCCESS(PsLookupProcessByProcessId(processId, &process)))
        return;
    reinterpret_cast<PX_PROCESS_CALLBACK>(callback)(processId, process);
    ObfDereferenceObject(process);
}

NTSTATUS PxRegisterProcessNotify(PX_PROCESS_CALLBACK routine) {
    if (routine != nullptr) {
        // Stored before registering, so the first notification already finds it.
        InterlockedExchangePointer(&gCreateCallback, reinterpret_cast<PVOID>(routine));
        InterlockedExchangePointer(&gExitCallback, nullptr);
        // Only the call that turns the flag from 0 to 1 registers; later ones just replace the
        // callback, so the kernel holds PxProcessNotify once.
        if (InterlockedCompareExchange(&gNotifyRegistered, 1, 0) == 0) {
            NTSTATUS status = PsSetCreateProcessNotifyRoutine(PxProcessNotify, FALSE);
            if (!NT_SUCCESS(status)) {
                InterlockedExchangePointer(&gCreateCallback, nullptr);
                InterlockedExchange(&gNotifyRegistered, 0);
                return status;
            }
        }
        return STATUS_SUCCESS;
    }
    // Cleared before the removal, so a notification arriving in between finds no callback and
    // returns.
    InterlockedExchangePointer(&gCreateCallback, nullptr);
    InterlockedExchangePointer(&gExitCallback, nullptr);
    if (InterlockedCompareExchange(&gNotifyRegistered, 0, 1) == 1) {
        NTSTATUS status = PsSetCreateProcessNotifyRoutine(PxProcessNotify, TRUE);
        // STATUS_PROCEDURE_NOT_FOUND means the kernel does not have the routine, which counts as
        // removed.
        if (!NT_SUCCESS(status) && status != STATUS_PROCEDURE_NOT_FOUND)
            return status;
    }
    return STATUS_SUCCESS;
}
