// Tokens made on request: a driver that must act as a user who is not logged on (a
// definition stored by that user, used at boot) describes the token and impersonates it.
// Every part is checked and copied before anything is made; a refused request makes
// nothing.
#include "se/token.h"

#include "se/logon_session.h"

using namespace tvnt::internal;

namespace {

// More than any real token holds; bounds the one block a token is laid out in.
constexpr ULONG MaxTokenEntries = 1024;
// Attribute bits a caller may set on a group. ReadGroups refuses an entry with a bit outside this
// set, SE_GROUP_RESOURCE for example.
constexpr ULONG GroupAttributes = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED | SE_GROUP_OWNER |
                                  SE_GROUP_USE_FOR_DENY_ONLY | SE_GROUP_INTEGRITY | SE_GROUP_INTEGRITY_ENABLED |
                                  SE_GROUP_LOGON_ID;
// Likewise for privileges: SE_PRIVILEGE_REMOVED and SE_PRIVILEGE_USED_FOR_ACCESS are refused by
// ReadPrivileges.
constexpr ULONG PrivilegeAttributes = SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED;

bool CopySid(PSID sid, SidBuffer *out) {
    // RtlValidSid has to run first: the length of the copy below is worked out from the SID
    // itself, so a malformed one must not get that far.
    if (sid == nullptr || !RtlValidSid(sid))
        return false;
    std::memcpy(out->Bytes, sid, SidLength(sid));
    return true;
}

// Whether sid is the user (*index MAXULONG) or one of the groups (its index).
bool FindSid(const SeTokenContents &contents, PSID sid, ULONG *index) {
    // The user is compared before the groups, so a SID that is both reports MAXULONG, and
    // ReadOwnerAndPrimaryGroup then asks for no group attribute.
    if (EqualSid(contents.User.Get(), sid)) {
        *index = MAXULONG;
        return true;
    }
    for (ULONG i = 0; i < contents.Groups.size(); i++) {
        if (EqualSid(contents.Groups[i].Sid.Get(), sid)) {
            *index = i;
            return true;
        }
    }
    // *index is left as it was when nothing matches.
    return false;
}

NTSTATUS ReadGroups(PTOKEN_GROUPS groups, SeTokenContents *contents) {
    // The count is checked before any entry is read: 1024 passes, 1025 is refused.
    if (groups->GroupCount > MaxTokenEntries)
        return STATUS_INVALID_PARAMETER;
    // Reached by address: the declared array has one element.
    auto *entries =
        reinterpret_cast<PSID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(groups) + FIELD_OFFSET(TOKEN_GROUPS, Groups));
    for (ULONG i = 0; i < groups->GroupCount; i++) {
        SeTokenGroup group;
        // The SID's bytes go into the local group, so contents does not point back at the caller's
        // SID.
        if (!CopySid(entries[i].Sid, &group.Sid))
            return STATUS_INVALID_SID;
        // One bad entry refuses the whole request. Groups pushed before it stay in contents, which
        // CreateToken drops on failure.
        if (entries[i].Attributes & ~GroupAttributes)
            return STATUS_INVALID_PARAMETER;
        group.Attributes = entries[i].Attributes;
        contents->Groups.push_back(group);
    }
    return STATUS_SUCCESS;
}

NTSTATUS ReadPrivileges(PTOKEN_PRIVILEGES privileges, SeTokenContents *contents) {
    if (privileges->PrivilegeCount > MaxTokenEntries)
        return STATUS_INVALID_PARAMETER;
    auto *entries = reinterpret_cast<PLUID_AND_ATTRIBUTES>(reinterpret_cast<PUCHAR>(privileges) +
                                                           FIELD_OFFSET(TOKEN_PRIVILEGES, Privileges));
    for (ULONG i = 0; i < privileges->PrivilegeCount; i++) {
        // The entry is copied first, so the value that was checked is also the value that is kept.
        LUID_AND_ATTRIBUTES entry = entries[i];
        // A privilege is named by a LUID whose high part is zero and whose low part lies in the
        // well-known range, both ends included.
        if (entry.Luid.HighPart != 0 || entry.Luid.LowPart < SE_MIN_WELL_KNOWN_PRIVILEGE ||
            entry.Luid.LowPart > SE_MAX_WELL_KNOWN_PRIVILEGE)
            return STATUS_NO_SUCH_PRIVILEGE;
        if (entry.Attributes & ~PrivilegeAttributes)
            return STATUS_INVALID_PARAMETER;
        contents->Privileges.push_back(entry);
    }
    return STATUS_SUCCESS;
}

// The owner and the primary group name the user or one of the groups.
NTSTATUS ReadOwnerAndPrimaryGroup(PTOKEN_OWNER owner, PTOKEN_PRIMARY_GROUP primary, SeTokenContents *contents) {
    // The owner is optional. A null structure or a null SID inside it leaves OwnerGroup at the
    // value contents started with.
    if (owner != nullptr && owner->Owner != nullptr) {
        ULONG index = MAXULONG;
        // The order of the tests matters: FindSid gets only a valid SID, and Groups is indexed
        // only after a match that is not the user. A match on the third group gives index 2, and
        // that group must carry SE_GROUP_OWNER; a match on the user gives MAXULONG and needs no
        // attribute.
        if (!RtlValidSid(owner->Owner) || !FindSid(*contents, owner->Owner, &index) ||
            (index != MAXULONG && !(contents->Groups[index].Attributes & SE_GROUP_OWNER)))
            return STATUS_INVALID_OWNER;
        contents->OwnerGroup = index;
    }
    // Unlike the owner, the primary group is required, but it needs no particular attribute.
    // FindSid writes straight into contents, with MAXULONG again meaning the user.
    if (primary->PrimaryGroup == nullptr || !RtlValidSid(primary->PrimaryGroup) ||
        !FindSid(*contents, primary->PrimaryGroup, &contents->PrimaryGroup))
        return STATUS_INVALID_PRIMARY_GROUP;
    return STATUS_SUCCESS;
}

// The impersonation level of a new impersonation token comes with the object attributes.
NTSTATUS ReadKind(TOKEN_TYPE type, POBJECT_ATTRIBUTES attributes, SeTokenContents *contents) {
    if (type != TokenPrimary && type != TokenImpersonation)
        return STATUS_BAD_TOKEN_TYPE;
    contents->Type = type;
    // The object attributes may carry only the two handle flags and the quality of service. A
    // name, a root directory or a security descriptor is refused for both token types.
    if (attributes != nullptr &&
        (attributes->ObjectName != nullptr || attributes->RootDirectory != nullptr ||
         attributes->SecurityDescriptor != nullptr || (attributes->Attributes & ~(OBJ_KERNEL_HANDLE | OBJ_INHERIT))))
        return STATUS_INVALID_PARAMETER;
    // A primary token returns before the quality of service is looked at, so Level keeps its
    // initial value.
    if (type == TokenPrimary)
        return STATUS_SUCCESS;
    auto *quality = attributes != nullptr
                        ? static_cast<PSECURITY_QUALITY_OF_SERVICE>(attributes->SecurityQualityOfService)
                        : nullptr;
    // Levels run from SecurityAnonymous (0) to SecurityDelegation (3), so 4 is refused. An
    // impersonation token without a quality of service gets the same status, as no level is
    // assumed for it.
    if (quality == nullptr || quality->ImpersonationLevel > SecurityDelegation)
        return STATUS_BAD_IMPERSONATION_LEVEL;
    contents->Level = quality->ImpersonationLevel;
    return STATUS_SUCCESS;
}

NTSTATUS ReadContents(POBJECT_ATTRIBUTES attributes, TOKEN_TYPE type, PLARGE_INTEGER expiration, PTOKEN_USER user,
                      PTOKEN_GROUPS groups, PTOKEN_PRIVILEGES privileges, PTOKEN_OWNER owner,
                      PTOKEN_PRIMARY_GROUP primary, PTOKEN_DEFAULT_DACL dacl, PTOKEN_SOURCE source,
                      SeTokenContents *contents) {
    // Only the object attributes, the owner and the default DACL may be null; the helpers below
    // rely on the rest being present.
    if (expiration == nullptr || user == nullptr || groups == nullptr || privileges == nullptr || primary == nullptr ||
        source == nullptr)
        return STATUS_INVALID_PARAMETER;
    NTSTATUS status = ReadKind(type, attributes, contents);
    if (!NT_SUCCESS(status))
        return status;
    if (!CopySid(user->User.Sid, &contents->User))
        return STATUS_INVALID_SID;
    if (user->User.Attributes != 0)
        return STATUS_INVALID_PARAMETER;
    // The order is fixed: ReadOwnerAndPrimaryGroup searches the user and the groups in contents,
    // so both must be filled in before it runs.
    status = ReadGroups(groups, contents);
    if (NT_SUCCESS(status))
        status = ReadPrivileges(privileges, contents);
    if (NT_SUCCESS(status))
        status = ReadOwnerAndPrimaryGroup(owner, primary, contents);
    if (!NT_SUCCESS(status))
        return status;
    contents->StandardDacl = false;
    // Without a default DACL, contents->Dacl keeps its initial value and the request still
    // succeeds.
    if (dacl != nullptr && dacl->DefaultDacl != nullptr) {
        if (!RtlValidAcl(dacl->DefaultDacl))
            return STATUS_INVALID_ACL;
        contents->Dacl = dacl->DefaultDacl;
    }
    contents->Source = *source;
    contents->ExpirationTime = *expiration;
    return STATUS_SUCCESS;
}

// The session reference is taken only once ReadContents has accepted the request, so earlier
// returns have nothing to undo. This function owns that reference until SeBuildToken succeeds;
// after that the token does.
NTSTATUS CreateToken(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, TOKEN_TYPE type, PLUID logonId,
                     PLARGE_INTEGER expiration, PTOKEN_USER user, PTOKEN_GROUPS groups, PTOKEN_PRIVILEGES privileges,
                     PTOKEN_OWNER owner, PTOKEN_PRIMARY_GROUP primary, PTOKEN_DEFAULT_DACL dacl, PTOKEN_SOURCE source) {
    if (handle == nullptr || logonId == nullptr)
        return STATUS_INVALID_PARAMETER;
    *handle = nullptr;
    SeTokenContents contents;
    NTSTATUS status =
        ReadContents(attributes, type, expiration, user, groups, privileges, owner, primary, dacl, source, &contents);
    if (!NT_SUCCESS(status))
        return status;
    contents.AuthenticationId = *logonId;
    // SYSTEM's logon is not counted: no reference is taken here, so the failure path below must
    // not give one back either.
    bool system = IsSystemLogon(*logonId);
    if (!system) {
        tvnt::LogonIdentity identity;
        // An unknown or ended session fails here. On success the added count keeps the session's
        // table entry alive while the token is built.
        status = SeReferenceLogonSession(*logonId, &identity);
        if (!NT_SUCCESS(status))
            return status;
        contents.SessionId = identity.SessionId;
    }
    SeToken *token = nullptr;
    status = SeBuildToken(contents, false, &token);
    if (!NT_SUCCESS(status)) {
        if (!system)
            SeDereferenceLogonSession(*logonId);
        return status;
    }
    // From here the token's deletion gives the session reference back.
    ULONG handleAttributes = attributes != nullptr ? attributes->Attributes : 0;
    // The handle holds its own reference on the token, so the one from SeBuildToken is dropped
    // whether or not the open worked. If it failed, that drop deletes the token.
    status = ObOpenObjectByPointer(token, handleAttributes, nullptr, access, *SeTokenObjectType, KernelMode, handle);
    ObfDereferenceObject(token);
    return status;
}

} // namespace

extern "C" {

NTSTATUS ZwCreateToken(PHANDLE TokenHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                       TOKEN_TYPE TokenType, PLUID AuthenticationId, PLARGE_INTEGER ExpirationTime,
                       PTOKEN_USER TokenUser, PTOKEN_GROUPS TokenGroups, PTOKEN_PRIVILEGES TokenPrivileges,
                       PTOKEN_OWNER TokenOwner, PTOKEN_PRIMARY_GROUP TokenPrimaryGroup,
                       PTOKEN_DEFAULT_DACL TokenDefaultDacl, PTOKEN_SOURCE TokenSource) {
    return CreateToken(TokenHandle, DesiredAccess, ObjectAttributes, TokenType, AuthenticationId, ExpirationTime,
                       TokenUser, TokenGroups, TokenPrivileges, TokenOwner, TokenPrimaryGroup, TokenDefaultDacl,
                       TokenSource);
}

NTSTATUS NtCreateToken(PHANDLE TokenHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                       TOKEN_TYPE TokenType, PLUID AuthenticationId, PLARGE_INTEGER ExpirationTime,
                       PTOKEN_USER TokenUser, PTOKEN_GROUPS TokenGroups, PTOKEN_PRIVILEGES TokenPrivileges,
                       PTOKEN_OWNER TokenOwner, PTOKEN_PRIMARY_GROUP TokenPrimaryGroup,
                       PTOKEN_DEFAULT_DACL TokenDefaultDacl, PTOKEN_SOURCE TokenSource) {
    // CreateToken reads the caller's structures directly, without probing them, so a request from
    // user mode is turned away before any pointer is touched.
    if (ExGetPreviousMode() != KernelMode)
        return STATUS_PRIVILEGE_NOT_HELD;
    return CreateToken(TokenHandle, DesiredAccess, ObjectAttributes, TokenType, AuthenticationId, ExpirationTime,
                       TokenUser, TokenGroups, TokenPrivileges, TokenOwner, TokenPrimaryGroup, TokenDefaultDacl,
                       TokenSource);
}

} // extern "C"
