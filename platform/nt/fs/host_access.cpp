// Mode-bit access for checked opens. POSIX ACLs and capabilities other than root's are
// not consulted: the mode bits are what every host file system has.
#include "fs/host_access.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>

#include "nt/ex.h"
#include "nt/kernel.h"

namespace tvnt::fs {
namespace {

constexpr ACCESS_MASK ReadRights = FILE_READ_DATA | FILE_EXECUTE;
constexpr ACCESS_MASK WriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD;
constexpr ACCESS_MASK FreeRights = FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK OwnerRights = WRITE_DAC | WRITE_OWNER;
constexpr ULONG UserRidBase = 1000;

bool IsMember(const HostCaller &caller, gid_t gid)
{
    return std::find(caller.Groups.begin(), caller.Groups.end(), gid) != caller.Groups.end();
}

std::vector<gid_t> GroupsOf(uid_t uid)
{
    std::vector<char> buffer(16384);
    struct passwd pw, *found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return {};
    int count = 64;
    std::vector<gid_t> groups(count);
    while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
        groups.resize(count);
    groups.resize(count);
    auto primary = std::find(groups.begin(), groups.end(), pw.pw_gid);
    if (primary != groups.end())
        std::iter_swap(groups.begin(), primary);
    return groups;
}

} // namespace

bool HostMay(const struct stat &st, const HostCaller &caller, int want)
{
    if (caller.Uid == 0) {
        if ((want & MaySearch) && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) == 0)
            return false;
        return true;
    }
    int bits;
    if (caller.Uid == st.st_uid)
        bits = (st.st_mode >> 6) & 7;
    else if (IsMember(caller, st.st_gid))
        bits = (st.st_mode >> 3) & 7;
    else
        bits = st.st_mode & 7;
    return (bits & want) == want;
}

NTSTATUS HostCallerFromToken(PACCESS_TOKEN token, HostCaller &caller)
{
    if (token == nullptr)
        return STATUS_NO_TOKEN;
    PVOID info = nullptr;
    NTSTATUS status = SeQueryInformationToken(token, TokenUser, &info);
    if (!NT_SUCCESS(status))
        return status;
    PSID sid = static_cast<PTOKEN_USER>(info)->User.Sid;
    const UCHAR *authority = RtlIdentifierAuthoritySid(sid)->Value;
    UCHAR count = *RtlSubAuthorityCountSid(sid);
    bool ok = false;
    if (authority[5] == 5 && count == 1 && *RtlSubAuthoritySid(sid, 0) == SECURITY_LOCAL_SYSTEM_RID) {
        caller.Uid = 0;
        ok = true;
    } else if (authority[5] == 5 && count == 5 && *RtlSubAuthoritySid(sid, 0) == SECURITY_NT_NON_UNIQUE &&
               *RtlSubAuthoritySid(sid, 4) >= UserRidBase) {
        // A Linux user's SID ends in uid + 1000; it must be this machine's SID of that uid.
        ULONG uid = *RtlSubAuthoritySid(sid, 4) - UserRidBase;
        UCHAR expected[SECURITY_MAX_SID_SIZE];
        if (NT_SUCCESS(tvnt::BuildUserSid(uid, expected, sizeof(expected))) && RtlEqualSid(expected, sid)) {
            caller.Uid = uid;
            ok = true;
        }
    }
    ExFreePool(info);
    if (!ok)
        return STATUS_ACCESS_DENIED;
    caller.Groups = GroupsOf(caller.Uid);
    return STATUS_SUCCESS;
}

NTSTATUS HostCallerFromSubject(const SECURITY_SUBJECT_CONTEXT &subject, HostCaller &caller)
{
    if (subject.ClientToken != nullptr && subject.ImpersonationLevel < SecurityImpersonation)
        return STATUS_BAD_IMPERSONATION_LEVEL;
    return HostCallerFromToken(SeQuerySubjectContextToken(&subject), caller);
}

ACCESS_MASK HostGrantable(const struct stat &object, const struct stat *directory, const HostCaller &caller,
                          ACCESS_MASK access)
{
    ACCESS_MASK granted = access & FreeRights;
    if (access & ReadRights) {
        // On a directory FILE_LIST_DIRECTORY reads and FILE_TRAVERSE searches.
        ACCESS_MASK want = access & ReadRights;
        if ((want & FILE_READ_DATA) && HostMay(object, caller, MayRead))
            granted |= FILE_READ_DATA;
        if ((want & FILE_EXECUTE) && HostMay(object, caller, MaySearch))
            granted |= FILE_EXECUTE;
    }
    if ((access & WriteRights) && HostMay(object, caller, MayWrite))
        granted |= access & WriteRights;
    if ((access & OwnerRights) && (caller.Uid == 0 || caller.Uid == object.st_uid))
        granted |= access & OwnerRights;
    if ((access & DELETE) && directory != nullptr && HostMay(*directory, caller, MayWrite | MaySearch)) {
        bool sticky = (directory->st_mode & S_ISVTX) != 0;
        if (!sticky || caller.Uid == 0 || caller.Uid == object.st_uid || caller.Uid == directory->st_uid)
            granted |= DELETE;
    }
    return granted;
}

} // namespace tvnt::fs
