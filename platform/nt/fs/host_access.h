// The caller's access to host files, decided from the files' mode bits. A checked open
// (IO_FORCE_ACCESS_CHECK or a user-mode requestor) runs as the Linux user behind the
// caller's token; kernel opens without the flag are not checked. Private to fs/.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "nt/io.h"
#include "nt/se.h"

namespace tvnt::fs {

struct HostCaller {
    uid_t Uid = 0;
    std::vector<gid_t> Groups; // primary group first
};

// Wanted rights on one host object, in the R_OK/W_OK/X_OK sense.
constexpr int MayRead = 4, MayWrite = 2, MaySearch = 1;

// The mode-bit rule: the owner class for the owner, the group class for a member, the
// other class for the rest. Root may read and write anything and search directories.
bool HostMay(const struct stat &st, const HostCaller &caller, int want);

// The Linux user of a token: this machine's SID of a uid (tvnt::BuildUserSid), or root
// for LocalSystem.
// Others have no Linux user (STATUS_ACCESS_DENIED: they may open nothing checked).
NTSTATUS HostCallerFromToken(PACCESS_TOKEN token, HostCaller &caller);
// The Linux user a subject acts as: its thread's impersonation token when it has one
// (so a system thread impersonating a user opens files with that user's rights), else
// its process's token. An impersonation below SecurityImpersonation may identify the
// user but not act as them: STATUS_BAD_IMPERSONATION_LEVEL (the checked open is then
// denied, as for any caller without a Linux user).
NTSTATUS HostCallerFromSubject(const SECURITY_SUBJECT_CONTEXT &subject, HostCaller &caller);

// Which of the NT rights in `access` this caller holds on an existing object, given the
// object and its directory. Rights that need nothing (attributes, synchronize, read
// control) are always held; DELETE needs write and search on the directory (and, in a
// sticky directory, ownership of the file or directory).
ACCESS_MASK HostGrantable(const struct stat &object, const struct stat *directory, const HostCaller &caller,
                          ACCESS_MASK access);

} // namespace tvnt::fs
