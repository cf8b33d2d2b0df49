// Files of the host, opened by CreateFileW on C:\..., Linux and relative paths.
#pragma once

#include <string>

#include "kernel32/objects.h"

namespace tvwin32 {

struct HostFileObject : Object {
    HostFileObject() : Object(ObjectKind::HostFile) {}
    ~HostFileObject() override;
    int Fd = -1;
};

// FILE_FLAG_BACKUP_SEMANTICS in flags opens an existing folder (for its name only).
HANDLE OpenHostFile(const std::string &path, DWORD access, DWORD disposition, DWORD flags);
// errno -> Win32, for a call on path (ENOENT becomes 3 when the parent folder is missing).
DWORD ErrnoToWin32(int error, const std::string &path);

} // namespace tvwin32
