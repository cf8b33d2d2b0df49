#include "fs/host_credentials.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace tvnt::fs {
namespace {

// setfsuid and setfsgid answer the previous value and never fail outright: asking again
// with -1 tells whether the change took.
uid_t SetFsUid(uid_t uid) {
    return (uid_t)syscall(SYS_setfsuid, uid);
}
gid_t SetFsGid(gid_t gid) {
    return (gid_t)syscall(SYS_setfsgid, gid);
}
bool SetThreadGroups(const std::vector<gid_t> &groups) {
    return syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

std::vector<gid_t> ThreadGroups() {
    int count = getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? count : 0);
    if (count > 0 && getgroups(count, groups.data()) != count)
        groups.clear();
    return groups;
}

// A made-up user without a passwd entry belongs to no group of this machine.
constexpr gid_t NoGroup = 65534;

} // namespace

HostCredentials::~HostCredentials() {
    Restore();
}

NTSTATUS HostCredentials::Assume(const HostCaller &caller) {
    acting_ = geteuid();
    if (caller.System || caller.Uid == acting_)
        return STATUS_SUCCESS;
    if (acting_ != 0)
        return STATUS_PRIVILEGE_NOT_HELD;
    gid_t gid = caller.Groups.empty() ? NoGroup : caller.Groups.front();
    savedUid_ = SetFsUid((uid_t)-1);
    savedGid_ = SetFsGid((gid_t)-1);
    savedGroups_ = ThreadGroups();
    switched_ = true;
    // Groups and gid before the uid, and the uid back first: a thread whose fsuid is not
    // root's has given up its file capabilities for that time.
    if (!SetThreadGroups(caller.Groups))
        return STATUS_PRIVILEGE_NOT_HELD;
    SetFsGid(gid);
    SetFsUid(caller.Uid);
    if (SetFsGid((gid_t)-1) != gid || SetFsUid((uid_t)-1) != caller.Uid)
        return STATUS_PRIVILEGE_NOT_HELD;
    acting_ = caller.Uid;
    return STATUS_SUCCESS;
}

void HostCredentials::Restore() {
    if (!switched_)
        return;
    switched_ = false;
    SetFsUid(savedUid_);
    SetFsGid(savedGid_);
    SetThreadGroups(savedGroups_);
    acting_ = savedUid_;
}

} // namespace tvnt::fs
