// Well-known SIDs and privileges (SeExports) and the SIDs of Linux users.
//
// A Linux user's SID is S-1-5-21-<m1>-<m2>-<m3>-<uid + 1000>: the machine's three words
// come from the first 24 hex digits of /etc/machine-id (zeros when it cannot be read),
// and the uid is moved past the relative ids below 1000 that Windows reserves for its own
// accounts (500 Administrator, 501 Guest...). The mapping is stable for one machine.
#include "se/se_internal.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

using namespace tvnt::internal;

namespace {

// Holds the SIDs together with the table that points at them. Exports stores addresses of this
// object's own buffers, so a copy would still point into the original; Sids() therefore keeps a
// single instance and hands out a reference.
struct WellKnown {
    SidBuffer Null, World, Local, CreatorOwner, NtAuthority, Interactive, AuthenticatedUsers, LocalSystem, Admins,
        Users, LowMandatory;
    SE_EXPORTS Exports = {};

    WellKnown() {
        // The arguments are the authority and then the sub-authorities: this is S-1-0-0, and
        // CreatorOwner below is S-1-3-0.
        BuildSid(&Null, 0, {0});
        BuildSid(&World, 1, {SECURITY_WORLD_RID});
        BuildSid(&Local, 2, {SECURITY_LOCAL_RID});
        BuildSid(&CreatorOwner, 3, {0});
        // No sub-authorities at all: the bare authority S-1-5.
        BuildSid(&NtAuthority, 5, {});
        BuildSid(&Interactive, 5, {SECURITY_INTERACTIVE_RID});
        BuildSid(&AuthenticatedUsers, 5, {SECURITY_AUTHENTICATED_USER_RID});
        BuildSid(&LocalSystem, 5, {SECURITY_LOCAL_SYSTEM_RID});
        BuildSid(&Admins, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS});
        BuildSid(&Users, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS});
        BuildSid(&LowMandatory, 16, {SECURITY_MANDATORY_LOW_RID});
        SE_EXPORTS &e = Exports;
        // A privilege's LUID is just its constant widened to 64 bits, the same form that
        // AddPrivileges stores in tokens, so the two compare equal.
        e.SeCreateTokenPrivilege = RtlConvertLongToLuid(SE_CREATE_TOKEN_PRIVILEGE);
        e.SeAssignPrimaryTokenPrivilege = RtlConvertLongToLuid(SE_ASSIGNPRIMARYTOKEN_PRIVILEGE);
        e.SeLockMemoryPrivilege = RtlConvertLongToLuid(SE_LOCK_MEMORY_PRIVILEGE);
        e.SeIncreaseQuotaPrivilege = RtlConvertLongToLuid(SE_INCREASE_QUOTA_PRIVILEGE);
        e.SeTcbPrivilege = RtlConvertLongToLuid(SE_TCB_PRIVILEGE);
        e.SeSecurityPrivilege = RtlConvertLongToLuid(SE_SECURITY_PRIVILEGE);
        e.SeTakeOwnershipPrivilege = RtlConvertLongToLuid(SE_TAKE_OWNERSHIP_PRIVILEGE);
        e.SeLoadDriverPrivilege = RtlConvertLongToLuid(SE_LOAD_DRIVER_PRIVILEGE);
        e.SeBackupPrivilege = RtlConvertLongToLuid(SE_BACKUP_PRIVILEGE);
        e.SeRestorePrivilege = RtlConvertLongToLuid(SE_RESTORE_PRIVILEGE);
        e.SeShutdownPrivilege = RtlConvertLongToLuid(SE_SHUTDOWN_PRIVILEGE);
        e.SeDebugPrivilege = RtlConvertLongToLuid(SE_DEBUG_PRIVILEGE);
        e.SeChangeNotifyPrivilege = RtlConvertLongToLuid(SE_CHANGE_NOTIFY_PRIVILEGE);
        e.SeManageVolumePrivilege = RtlConvertLongToLuid(SE_MANAGE_VOLUME_PRIVILEGE);
        e.SeImpersonatePrivilege = RtlConvertLongToLuid(SE_IMPERSONATE_PRIVILEGE);
        e.SeCreateGlobalPrivilege = RtlConvertLongToLuid(SE_CREATE_GLOBAL_PRIVILEGE);
        e.SeCreateSymbolicLinkPrivilege = RtlConvertLongToLuid(SE_CREATE_SYMBOLIC_LINK_PRIVILEGE);
        // From here on the table receives pointers, not copies; they stay valid as long as the
        // static instance does.
        e.SeNullSid = Null.Get();
        e.SeWorldSid = World.Get();
        e.SeLocalSid = Local.Get();
        e.SeCreatorOwnerSid = CreatorOwner.Get();
        e.SeNtAuthoritySid = NtAuthority.Get();
        e.SeInteractiveSid = Interactive.Get();
        e.SeAuthenticatedUsersSid = AuthenticatedUsers.Get();
        e.SeLocalSystemSid = LocalSystem.Get();
        e.SeAliasAdminsSid = Admins.Get();
        e.SeAliasUsersSid = Users.Get();
        e.SeLowMandatorySid = LowMandatory.Get();
    }
};

// A local static is built on first call, so SeExports can be initialized from it without depending
// on the order in which other globals are set up.
WellKnown &Sids() {
    static WellKnown sids;
    return sids;
}

// The three machine words of user SIDs.
const ULONG *MachineWords() {
    static ULONG words[3] = {};
    static std::once_flag once;
    std::call_once(once, [] {
        std::ifstream file("/etc/machine-id");
        std::string id;
        // Reads the first word of the file. Returning early leaves all three words 0, never a
        // partly filled set.
        if (!(file >> id) || id.size() < 24)
            return;
        // Only the first 24 characters matter: a bad one at index 23 rejects the id, one at index
        // 24 does not. With none at all the result is npos, which is not below 24.
        if (id.find_first_not_of("0123456789abcdefABCDEF") < 24)
            return;
        // Eight hex digits fill one 32-bit word: 0123456789abcdef01234567 gives 0x01234567,
        // 0x89abcdef and 0x01234567.
        for (int i = 0; i < 3; i++)
            words[i] = (ULONG)std::strtoul(id.substr(8 * i, 8).c_str(), nullptr, 16);
    });
    return words;
}

} // namespace

extern "C" {
// Being a global initializer, this builds the whole table before code can use the pointer.
PSE_EXPORTS SeExports = &Sids().Exports;
}

NTSTATUS tvnt::BuildUserSid(ULONG uid, PSID sid, ULONG sidLength) {
    // Five sub-authorities need 8 + 5 * 4 = 28 bytes; checked first, so a short buffer is never
    // written to.
    if (sid == nullptr || sidLength < RtlLengthRequiredSid(5))
        return STATUS_BUFFER_TOO_SMALL;
    // Above this the sum uid + 1000 would wrap round to a small relative id. The largest uid
    // accepted is 4294966295.
    if (uid > MAXULONG - 1000)
        return STATUS_INVALID_PARAMETER;
    const ULONG *m = MachineWords();
    SidBuffer built;
    BuildSid(&built, 5, {SECURITY_NT_NON_UNIQUE, m[0], m[1], m[2], uid + 1000});
    std::memcpy(sid, built.Get(), SidLength(built.Get()));
    return STATUS_SUCCESS;
}

// The reverse of BuildUserSid: uid 1000 has relative id 2000, which comes back as 1000. *uid is
// written only on success.
bool tvnt::UserSidUid(PSID sid, ULONG *uid) {
    // The order matters: the SID must be valid before its parts are read, and have five
    // sub-authorities before index 4 is. Relative ids below 1000 would make the subtraction wrap.
    if (sid == nullptr || !RtlValidSid(sid) || *RtlSubAuthorityCountSid(sid) != 5 ||
        RtlIdentifierAuthoritySid(sid)->Value[5] != 5 || *RtlSubAuthoritySid(sid, 0) != SECURITY_NT_NON_UNIQUE ||
        *RtlSubAuthoritySid(sid, 4) < 1000)
        return false;
    ULONG candidate = *RtlSubAuthoritySid(sid, 4) - 1000;
    UCHAR expected[SECURITY_MAX_SID_SIZE];
    // Building the SID anew and comparing the whole also checks the machine words and the other
    // authority bytes, so another machine's user is not taken for a local uid.
    if (!NT_SUCCESS(BuildUserSid(candidate, expected, sizeof(expected))) || !RtlEqualSid(expected, sid))
        return false;
    *uid = candidate;
    return true;
}
