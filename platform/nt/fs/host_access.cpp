// Access to host files as the Linux kernel grants it to the thread's credentials:
// faccessat2 with AT_EACCESS checks the file-system ids, so POSIX ACLs and every other
// rule of the file system count.
#include "fs/host_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "nt/ex.h"
#include "nt/kernel.h"

namespace tvnt::fs {
namespace {

constexpr ACCESS_MASK WriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD;
constexpr ACCESS_MASK FreeRights = FILE_READ_ATTRIBUTES | FILE_READ_EA | READ_CONTROL | SYNCHRONIZE;
constexpr ACCESS_MASK OwnerRights = WRITE_DAC | WRITE_OWNER;

std::vector<gid_t> GroupsOf(uid_t uid) {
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

// The C library may answer AT_EACCESS from the mode bits alone; the system call asks the
// file system.
bool KernelGrants(int directory, const std::string &leaf, int mode) {
    int flags = AT_EACCESS | AT_SYMLINK_NOFOLLOW | (leaf.empty() ? AT_EMPTY_PATH : 0);
    return syscall(SYS_faccessat2, directory, leaf.c_str(), mode, flags) == 0;
}

} // namespace

NTSTATUS HostCallerFromToken(PACCESS_TOKEN token, HostCaller &caller) {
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
        caller.System = true;
        caller.Uid = geteuid();
        ExFreePool(info);
        return STATUS_SUCCESS;
    }
    // A Linux user's SID ends in uid + 1000; it must be this machine's SID of that uid.
    ULONG uid = 0;
    if (tvnt::UserSidUid(sid, &uid)) {
        caller.Uid = uid;
        ok = true;
    }
    ExFreePool(info);
    if (!ok)
        return STATUS_ACCESS_DENIED;
    caller.Groups = GroupsOf(caller.Uid);
    return STATUS_SUCCESS;
}

NTSTATUS HostCallerFromSubject(const SECURITY_SUBJECT_CONTEXT &subject, HostCaller &caller) {
    if (subject.ClientToken != nullptr && subject.ImpersonationLevel < SecurityImpersonation)
        return STATUS_BAD_IMPERSONATION_LEVEL;
    return HostCallerFromToken(SeQuerySubjectContextToken(&subject), caller);
}

ACCESS_MASK HostGrantable(int directory, const std::string &leaf, const struct stat &object,
                          const struct stat &directoryStat, uid_t acting, ACCESS_MASK access) {
    ACCESS_MASK granted = access & FreeRights;
    // On a directory FILE_LIST_DIRECTORY reads and FILE_TRAVERSE searches.
    if ((access & FILE_READ_DATA) && KernelGrants(directory, leaf, R_OK))
        granted |= FILE_READ_DATA;
    if ((access & FILE_EXECUTE) && KernelGrants(directory, leaf, X_OK))
        granted |= FILE_EXECUTE;
    if ((access & WriteRights) && KernelGrants(directory, leaf, W_OK))
        granted |= access & WriteRights;
    if ((access & OwnerRights) && (acting == 0 || acting == object.st_uid))
        granted |= access & OwnerRights;
    if ((access & DELETE) && !leaf.empty() && KernelGrants(directory, "", W_OK | X_OK)) {
        bool sticky = (directoryStat.st_mode & S_ISVTX) != 0;
        if (!sticky || acting == 0 || acting == object.st_uid || acting == directoryStat.st_uid)
            granted |= DELETE;
    }
    return granted;
}

} // namespace tvnt::fs
