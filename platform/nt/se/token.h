// The token object: who a process or thread acts as. Tokens do not change once made
// (nothing adjusts groups or privileges yet), so readers need no lock. Private to se/.
#pragma once

#include <vector>

#include "se/se_internal.h"

struct SeToken {
    LUID TokenId;
    LUID AuthenticationId; // the logon session
    LUID ModifiedId;
    TOKEN_TYPE Type;
    SECURITY_IMPERSONATION_LEVEL Level; // impersonation tokens only
    ULONG SessionId;
    bool Administrator; // holds BUILTIN\Administrators, enabled
    SID_AND_ATTRIBUTES User;
    ULONG GroupCount;
    PSID_AND_ATTRIBUTES Groups;
    ULONG PrivilegeCount;
    PLUID_AND_ATTRIBUTES Privileges;
    PSID Owner;
    PSID PrimaryGroup;
    PACL DefaultDacl; // or NULL
    TOKEN_SOURCE Source;
    LARGE_INTEGER ExpirationTime;
    // SIDs, arrays and the default DACL follow in the same block.
};

namespace tvnt::internal {

// What a new token holds, before SeBuildToken lays it out.
struct SeTokenGroup {
    SidBuffer Sid;
    ULONG Attributes;
};
struct SeTokenContents {
    LUID AuthenticationId = {};
    TOKEN_TYPE Type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL Level = SecurityAnonymous;
    ULONG SessionId = 0;
    SidBuffer User;
    std::vector<SeTokenGroup> Groups;
    std::vector<LUID_AND_ATTRIBUTES> Privileges;
    ULONG OwnerGroup = MAXULONG;   // index of the owner in Groups, else the user
    ULONG PrimaryGroup = MAXULONG; // index of the primary group in Groups, else the user
    // The default DACL: full access for the user and SYSTEM, or a copy of Dacl (NULL: none).
    bool StandardDacl = true;
    PACL Dacl = nullptr;
    TOKEN_SOURCE Source = {};
    LARGE_INTEGER ExpirationTime = {{0xFFFFFFFFU, 0x7FFFFFFF}};
};

// A new token with one reference. The caller holds a reference on its logon session
// (except SYSTEM's), which the token's deletion gives back; untracked tokens stay out of
// the leak report (the SYSTEM token).
NTSTATUS SeBuildToken(const SeTokenContents &contents, bool untracked, SeToken **token);

inline SeToken *AsToken(PACCESS_TOKEN token) {
    return static_cast<SeToken *>(token);
}

// Whether the token's user or one of its enabled groups is sid; deny entries also
// match deny-only groups.
bool TokenHasSid(const SeToken *token, PSID sid, bool forDeny);
bool TokenHasEnabledPrivilege(const SeToken *token, LUID privilege);

// The token of SYSTEM (logon session 0x3E7), made once for the kernel's lifetime.
SeToken *SeSystemToken();
// A new referenced token of a user logon session.
NTSTATUS SeCreateLogonToken(const LUID &logonId, TOKEN_TYPE type, SECURITY_IMPERSONATION_LEVEL level, SeToken **token);
// Fills buffer with one information class; *needed gets the size it takes.
NTSTATUS SeQueryTokenInto(const SeToken *token, TOKEN_INFORMATION_CLASS informationClass, PVOID buffer, ULONG length,
                          PULONG needed);

} // namespace tvnt::internal
