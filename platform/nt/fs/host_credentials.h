// The Linux credentials a checked open runs under. The Linux kernel itself decides what a
// caller may do with a host file (mode bits, POSIX ACLs, every other rule of the file
// system), so a checked open takes on the caller's file-system uid, gid and supplementary
// groups on the opening thread for the time of the open. These are per-thread in Linux
// when set through the raw system calls (the C library's setgroups would change every
// thread of the process). Private to fs/.
#pragma once

#include <sys/types.h>

#include <vector>

#include "fs/host_access.h"

namespace tvnt::fs {

class HostCredentials {
public:
    HostCredentials() = default;
    HostCredentials(const HostCredentials &) = delete;
    HostCredentials &operator=(const HostCredentials &) = delete;
    ~HostCredentials();

    // Acts as the caller until destroyed. The machine itself (LocalSystem) and the
    // machine's own user need no change. A machine that does not run as root cannot act
    // as another user: STATUS_PRIVILEGE_NOT_HELD (that user can start a machine of their
    // own).
    NTSTATUS Assume(const HostCaller &caller);

    // The uid the thread acts as now.
    uid_t ActingUid() const { return acting_; }

private:
    void Restore();

    bool switched_ = false;
    uid_t acting_ = 0;
    uid_t savedUid_ = 0;
    gid_t savedGid_ = 0;
    std::vector<gid_t> savedGroups_;
};

} // namespace tvnt::fs
