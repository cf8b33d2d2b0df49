// Tokens: the layout every token has (SeBuildToken), the SYSTEM token, tokens of user
// logon sessions, and what they hold.
//
// A user's token: user S-1-5-21-<machine>-<uid + 1000>; groups Everyone, BUILTIN\Users,
// (BUILTIN\Administrators for administrators), Interactive, Authenticated Users, Local
// and the logon SID S-1-5-5-<high>-<low>; owner the user (Administrators for an
// administrator), primary group the user; default DACL full access for the user and
// SYSTEM. Privileges follow Windows' defaults: change-notify enabled for everyone,
// administrators hold the administrative ones disabled (impersonate and create-global
// enabled); SYSTEM holds all of them enabled.
#include "se/token.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "internal/ke.h"
#include "internal/ob.h"
#include "se/logon_session.h"

using namespace tvnt::internal;

namespace {

// TokenHasSid tests only SE_GROUP_ENABLED among these bits, so a group given this value matches
// for allow and deny entries alike.
constexpr ULONG Enabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

// Runs as the type's delete procedure once the last reference is gone. The SIDs, arrays and DACL
// lie in the object's own body, so the session reference is the one thing to give back. SYSTEM
// tokens are skipped because SeSystemToken takes no such reference.
void DeleteToken(PVOID object) {
    auto *token = static_cast<SeToken *>(object);
    if (!IsSystemLogon(token->AuthenticationId))
        SeDereferenceLogonSession(token->AuthenticationId);
}

// SeBuildToken gets the type through here, so the procedures are in place before the first token
// exists. call_once makes concurrent first callers wait until they are installed.
POBJECT_TYPE TokenObject() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Starts from the type's present initializer, so settings not named below keep their
        // values.
        ObjectTypeInitializer init = (*SeTokenObjectType)->Init;
        init.Delete = DeleteToken;
        init.Mapping = {TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE, TOKEN_ALL_ACCESS};
        init.ValidAccess = TOKEN_ALL_ACCESS;
        ObSetTypeProcedures(*SeTokenObjectType, init);
    });
    return *SeTokenObjectType;
}

// The status can be ignored: the allocator fails only for a NULL pointer.
LUID NewLuid() {
    LUID luid;
    ZwAllocateLocallyUniqueId(&luid);
    return luid;
}

// Appends one entry per value, all with the same attributes; 0 gives privileges that are held but
// disabled.
void AddPrivileges(SeTokenContents *contents, std::initializer_list<ULONG> values, ULONG attributes) {
    for (ULONG value : values)
        contents->Privileges.push_back({RtlConvertUlongToLuid(value), attributes});
}

constexpr ULONG PrivilegeOn = SE_PRIVILEGE_ENABLED_BY_DEFAULT | SE_PRIVILEGE_ENABLED;

} // namespace

namespace tvnt::internal {

// Lays the token out in one object body: the record, the group and privilege arrays,
// the SIDs, the default DACL.
NTSTATUS SeBuildToken(const SeTokenContents &contents, bool untracked, SeToken **out) {
    // Needed twice: its length goes into the DACL's size, and its SID into the second entry.
    SidBuffer system;
    BuildSid(&system, 5, {SECURITY_LOCAL_SYSTEM_RID});
    SidBuffer user = contents.User;
    // This first pass only adds up sizes. It must count exactly what is placed further down,
    // because the tail pointer moves through the block with no bounds check.
    ULONG sids = SidLength(user.Get());
    for (const SeTokenGroup &group : contents.Groups)
        sids += SidLength(group.Sid.Get());
    ULONG daclSize = 0;
    // SidStart's offset is the entry without its SID, so each SID's full length is added once. For
    // a Linux user: 8 (ACL) + 2 * 8 (entries) + 28 (five sub-authorities) + 12 (SYSTEM) = 64
    // bytes.
    if (contents.StandardDacl)
        daclSize = sizeof(ACL) + 2 * FIELD_OFFSET(ACCESS_ALLOWED_ACE, SidStart) + SidLength(user.Get()) +
                   SidLength(system.Get());
    else if (contents.Dacl != nullptr)
        daclSize = contents.Dacl->AclSize;
    ULONG groupsSize = (ULONG)(contents.Groups.size() * sizeof(SID_AND_ATTRIBUTES));
    ULONG privilegesSize = (ULONG)(contents.Privileges.size() * sizeof(LUID_AND_ATTRIBUTES));
    // Rounds up to a multiple of 8 so that the SIDs behind the array start aligned. Five
    // privileges take 5 * 12 = 60 bytes and become 64; twenty take 240 and stay so.
    privilegesSize = (privilegesSize + 7) & ~7U;
    ULONG body = sizeof(SeToken) + groupsSize + privilegesSize + sids + daclSize;
    PVOID object = nullptr;
    NTSTATUS status = untracked ? ObCreateObjectUntracked(TokenObject(), body, &object)
                                : ObCreateObject(TokenObject(), body, 0, &object);
    if (!NT_SUCCESS(status))
        return status;
    // The parentheses zero the record, so Administrator stays false and DefaultDacl NULL unless
    // set below.
    auto *token = new (object) SeToken();
    auto *tail = static_cast<PUCHAR>(object) + sizeof(SeToken);
    token->TokenId = NewLuid();
    // Both ids start equal, and nothing here gives ModifiedId another value later.
    token->ModifiedId = token->TokenId;
    token->AuthenticationId = contents.AuthenticationId;
    token->Type = contents.Type;
    // A primary token has no level of its own; whatever the contents say, it stores
    // SecurityAnonymous.
    token->Level = contents.Type == TokenImpersonation ? contents.Level : SecurityAnonymous;
    token->SessionId = contents.SessionId;
    token->Source = contents.Source;
    token->ExpirationTime = contents.ExpirationTime;
    // Only the array's room is claimed here. Its entries are filled in after the privileges, when
    // the SIDs they point to have addresses.
    token->Groups = reinterpret_cast<PSID_AND_ATTRIBUTES>(tail);
    token->GroupCount = (ULONG)contents.Groups.size();
    tail += groupsSize;
    token->Privileges = reinterpret_cast<PLUID_AND_ATTRIBUTES>(tail);
    token->PrivilegeCount = (ULONG)contents.Privileges.size();
    for (ULONG i = 0; i < token->PrivilegeCount; i++)
        token->Privileges[i] = contents.Privileges[i];
    tail += privilegesSize;
    // Copies a SID to the tail, moves the tail past it and returns the copy's address. The token
    // therefore points only into its own block and does not depend on contents after the call.
    auto place = [&](PSID sid) {
        PSID at = tail;
        std::memcpy(at, sid, SidLength(sid));
        tail += SidLength(sid);
        return at;
    };
    token->User = {place(user.Get()), 0};
    SidBuffer admins;
    BuildSid(&admins, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
    // Group order is kept, since OwnerGroup and PrimaryGroup are indexes into it. An
    // Administrators group that is present but not enabled, such as a deny-only one, does not set
    // Administrator.
    for (ULONG i = 0; i < token->GroupCount; i++) {
        const SeTokenGroup &group = contents.Groups[i];
        token->Groups[i] = {place(group.Sid.Get()), group.Attributes};
        if (EqualSid(group.Sid.Get(), admins.Get()) && (group.Attributes & SE_GROUP_ENABLED))
            token->Administrator = true;
    }
    // The default index MAXULONG is never below the count, so an unset owner or primary group
    // falls back to the user. Both point at SIDs already placed, so this has to follow the loop.
    token->Owner = contents.OwnerGroup < token->GroupCount ? token->Groups[contents.OwnerGroup].Sid : token->User.Sid;
    token->PrimaryGroup =
        contents.PrimaryGroup < token->GroupCount ? token->Groups[contents.PrimaryGroup].Sid : token->User.Sid;
    // The tail has now passed the last SID, which is where the DACL's bytes were reserved. Placing
    // another SID after this point would overwrite them.
    if (daclSize != 0)
        token->DefaultDacl = reinterpret_cast<PACL>(tail);
    if (contents.StandardDacl) {
        RtlCreateAcl(token->DefaultDacl, daclSize, ACL_REVISION);
        RtlAddAccessAllowedAce(token->DefaultDacl, ACL_REVISION, GENERIC_ALL, token->User.Sid);
        RtlAddAccessAllowedAce(token->DefaultDacl, ACL_REVISION, GENERIC_ALL, system.Get());
    } else if (daclSize != 0) {
        // AclSize covers the header and all entries, so this one copy takes the whole ACL and the
        // caller's Dacl is not kept.
        std::memcpy(token->DefaultDacl, contents.Dacl, daclSize);
    }
    *out = token;
    return STATUS_SUCCESS;
}

// The user matches whatever its attributes are; only groups are filtered. A deny-only
// Administrators group matches with forDeny true and not with false. The search goes on past an
// unusable entry, so a later usable one with the same SID still counts.
bool TokenHasSid(const SeToken *token, PSID sid, bool forDeny) {
    if (EqualSid(token->User.Sid, sid))
        return true;
    for (ULONG i = 0; i < token->GroupCount; i++) {
        ULONG attributes = token->Groups[i].Attributes;
        bool usable = (attributes & SE_GROUP_ENABLED) || (forDeny && (attributes & SE_GROUP_USE_FOR_DENY_ONLY));
        if (usable && EqualSid(token->Groups[i].Sid, sid))
            return true;
    }
    return false;
}

// The first entry with this LUID decides. A privilege not held and one held but disabled both give
// false.
bool TokenHasEnabledPrivilege(const SeToken *token, LUID privilege) {
    for (ULONG i = 0; i < token->PrivilegeCount; i++)
        if (RtlEqualLuid(&token->Privileges[i].Luid, &privilege))
            return (token->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
    return false;
}

// The static's initializer runs once even when several threads come here first. The pointer is
// returned without a new reference, so a caller that will dereference it must take one, as
// SeCreateLogonToken does.
SeToken *SeSystemToken() {
    static SeToken *token = [] {
        // The fields left alone keep their defaults: a primary token, session 0, the standard
        // DACL, and the user as owner and primary group.
        SeTokenContents contents;
        contents.AuthenticationId = SYSTEM_LUID;
        BuildSid(&contents.User, 5, {SECURITY_LOCAL_SYSTEM_RID});
        SeTokenGroup group;
        BuildSid(&group.Sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
        group.Attributes = Enabled | SE_GROUP_OWNER;
        contents.Groups.push_back(group);
        // push_back stored a copy, so the same variable can be refilled for the next group. Its
        // attributes carry over until they are assigned again.
        BuildSid(&group.Sid, 1, {SECURITY_WORLD_RID});
        group.Attributes = Enabled;
        contents.Groups.push_back(group);
        BuildSid(&group.Sid, 5, {SECURITY_AUTHENTICATED_USER_RID});
        contents.Groups.push_back(group);
        for (ULONG value = SE_MIN_WELL_KNOWN_PRIVILEGE; value <= SE_MAX_WELL_KNOWN_PRIVILEGE; value++)
            AddPrivileges(&contents, {value}, PrivilegeOn);
        SeToken *built = nullptr;
        // Callers get no status from here, so a failure stops the system instead of returning
        // NULL.
        if (!NT_SUCCESS(SeBuildToken(contents, true, &built)))
            KiBugCheck(OBJECT_INITIALIZATION_FAILED, 0, 0, 0, 0, "cannot create the SYSTEM token");
        return built;
    }();
    return token;
}

// References the logon session, collects the contents from its identity, then builds the token.
// From a successful build on, the session reference belongs to the token; each failure before that
// has to give it back here.
NTSTATUS SeCreateLogonToken(const LUID &logonId, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level, SeToken **token) {
    if (type != TokenPrimary && type != TokenImpersonation)
        return STATUS_INVALID_PARAMETER;
    if (IsSystemLogon(logonId)) {
        // There is one shared SYSTEM token and it is primary, so an impersonation token cannot be
        // had this way.
        if (type != TokenPrimary)
            return STATUS_INVALID_PARAMETER;
        *token = SeSystemToken();
        // Lets the caller dereference the result just as it would a newly built token.
        ObfReferenceObject(*token);
        return STATUS_SUCCESS;
    }
    LogonIdentity identity;
    NTSTATUS status = SeReferenceLogonSession(logonId, &identity);
    if (!NT_SUCCESS(status))
        return status;
    SeTokenContents contents;
    contents.AuthenticationId = logonId;
    contents.Type = type;
    contents.Level = level;
    contents.SessionId = identity.SessionId;
    status = tvnt::BuildUserSid(identity.Uid, contents.User.Get(), sizeof contents.User.Bytes);
    if (!NT_SUCCESS(status)) {
        // No token exists yet whose deletion would give the reference back.
        SeDereferenceLogonSession(logonId);
        return status;
    }
    auto add = [&](UCHAR authority, std::initializer_list<ULONG> subs, ULONG attributes) {
        SeTokenGroup group;
        BuildSid(&group.Sid, authority, subs);
        group.Attributes = attributes;
        contents.Groups.push_back(group);
    };
    add(1, {SECURITY_WORLD_RID}, Enabled);
    if (identity.Administrator) {
        // Taken before the group is added, so it is the index the group is about to get: 1, right
        // after Everyone at 0.
        contents.OwnerGroup = (ULONG)contents.Groups.size();
        add(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}, Enabled | SE_GROUP_OWNER);
    }
    add(5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}, Enabled);
    add(5, {SECURITY_INTERACTIVE_RID}, Enabled);
    add(5, {SECURITY_AUTHENTICATED_USER_RID}, Enabled);
    add(2, {SECURITY_LOCAL_RID}, Enabled);
    // The logon id becomes the last two sub-authorities, which makes the SID differ between
    // sessions: id 0x10000 has high part 0 and gives S-1-5-5-0-65536.
    add(5, {SECURITY_LOGON_IDS_RID, (ULONG)logonId.HighPart, logonId.LowPart}, Enabled | SE_GROUP_LOGON_ID);
    AddPrivileges(&contents, {SE_CHANGE_NOTIFY_PRIVILEGE}, PrivilegeOn);
    // Held but disabled, so TokenHasEnabledPrivilege answers false for these. With change-notify
    // they make the five privileges of an ordinary user.
    AddPrivileges(&contents,
                  {SE_SHUTDOWN_PRIVILEGE, SE_UNDOCK_PRIVILEGE, SE_INC_WORKING_SET_PRIVILEGE, SE_TIME_ZONE_PRIVILEGE},
                  0);
    if (identity.Administrator) {
        AddPrivileges(&contents, {SE_IMPERSONATE_PRIVILEGE, SE_CREATE_GLOBAL_PRIVILEGE}, PrivilegeOn);
        AddPrivileges(&contents,
                      {SE_INCREASE_QUOTA_PRIVILEGE, SE_SECURITY_PRIVILEGE, SE_TAKE_OWNERSHIP_PRIVILEGE,
                       SE_LOAD_DRIVER_PRIVILEGE, SE_SYSTEM_PROFILE_PRIVILEGE, SE_SYSTEMTIME_PRIVILEGE,
                       SE_INC_BASE_PRIORITY_PRIVILEGE, SE_BACKUP_PRIVILEGE, SE_RESTORE_PRIVILEGE, SE_DEBUG_PRIVILEGE,
                       SE_SYSTEM_ENVIRONMENT_PRIVILEGE, SE_MANAGE_VOLUME_PRIVILEGE, SE_CREATE_SYMBOLIC_LINK_PRIVILEGE},
                      0);
    }
    // A failed build made no token, so DeleteToken will not run for it and the session reference
    // is returned here.
    status = SeBuildToken(contents, false, token);
    if (!NT_SUCCESS(status))
        SeDereferenceLogonSession(logonId);
    return status;
}

} // namespace tvnt::internal

// On failure *token is set to NULL, so the caller never reads a stale pointer. On success the
// caller owns one reference.
NTSTATUS tvnt::CreateLogonToken(const LUID &logonId, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level,
                                PACCESS_TOKEN *token) {
    if (token == nullptr)
        return STATUS_INVALID_PARAMETER;
    SeToken *created = nullptr;
    NTSTATUS status = SeCreateLogonToken(logonId, type, level, &created);
    *token = NT_SUCCESS(status) ? created : nullptr;
    return status;
}

extern "C" {

// NULL counts as not an administrator. The answer was settled when the token was built.
BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN Token) {
    return Token != nullptr && AsToken(Token)->Administrator;
}
// Token must not be NULL: it is read without a check.
TOKEN_TYPE SeTokenType(PACCESS_TOKEN Token) {
    return AsToken(Token)->Type;
}
// Meaningful for impersonation tokens; a primary token gives SecurityAnonymous. Token must not be
// NULL.
SECURITY_IMPERSONATION_LEVEL SeTokenImpersonationLevel(PACCESS_TOKEN Token) {
    return AsToken(Token)->Level;
}

NTSTATUS SeQuerySessionIdToken(PACCESS_TOKEN Token, PULONG SessionId) {
    if (Token == nullptr || SessionId == nullptr)
        return STATUS_INVALID_PARAMETER;
    *SessionId = AsToken(Token)->SessionId;
    return STATUS_SUCCESS;
}

// Copies the id only and takes no reference on the logon session it names.
NTSTATUS SeQueryAuthenticationIdToken(PACCESS_TOKEN Token, PLUID AuthenticationId) {
    if (Token == nullptr || AuthenticationId == nullptr)
        return STATUS_INVALID_PARAMETER;
    *AuthenticationId = AsToken(Token)->AuthenticationId;
    return STATUS_SUCCESS;
}

NTSTATUS ZwAllocateLocallyUniqueId(PLUID Luid) {
    // Below 0x10000 are the well-known logon ids (SYSTEM 0x3E7 and the service accounts).
    static std::atomic<ULONGLONG> next{0x10000};
    if (Luid == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The atomic add hands each caller its own value without a lock; the first is 0x10000.
    ULONGLONG value = next.fetch_add(1);
    Luid->LowPart = (ULONG)value;
    // The upper 32 bits go into HighPart: 0x100000001 gives HighPart 1 and LowPart 1.
    Luid->HighPart = (LONG)(value >> 32);
    return STATUS_SUCCESS;
}

} // extern "C"
