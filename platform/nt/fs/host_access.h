// The caller's access to host files. A checked open (IO_FORCE_ACCESS_CHECK or a user-mode
// requestor) runs as the Linux user behind the caller's token (fs/host_credentials.h), and
// the Linux kernel decides; kernel opens without the flag keep the machine's own rights.
// Private to fs/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "nt/io.h"
#include "nt/se.h"

namespace tvnt::fs {

struct HostCaller {
    uid_t Uid = 0;
    std::vector<gid_t> Groups; // primary group first
    bool System = false;       // LocalSystem: the machine itself, with the machine's rights
};

// The Linux user of a token: this machine's SID of a uid (tvnt::BuildUserSid), or the
// machine itself for LocalSystem. Others have no Linux user (STATUS_ACCESS_DENIED: they
// may open nothing checked).
NTSTATUS HostCallerFromToken(PACCESS_TOKEN token, HostCaller &caller);
// The Linux user a subject acts as: its thread's impersonation token when it has one
// (so a system thread impersonating a user opens files with that user's rights), else
// its process's token. An impersonation below SecurityImpersonation may identify the
// user but not act as them: STATUS_BAD_IMPERSONATION_LEVEL (the checked open is then
// denied, as for any caller without a Linux user).
NTSTATUS HostCallerFromSubject(const SECURITY_SUBJECT_CONTEXT &subject, HostCaller &caller);

// Which of the NT rights in `access` the thread's current credentials hold on the
// existing object `leaf` of `directory` (empty: the directory itself), as the Linux kernel
// answers for them. Rights that need nothing (attributes, synchronize, read control) are
// always held; DELETE needs write and search on the directory (and, in a sticky
// directory, ownership of the file or the directory); WRITE_DAC and WRITE_OWNER need
// ownership. `acting` is the uid the thread acts as.
ACCESS_MASK HostGrantable(int directory, const std::string &leaf, const struct stat &object,
                          const struct stat &directoryStat, uid_t acting, ACCESS_MASK access);

} // namespace tvnt::fs
