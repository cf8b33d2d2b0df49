// Where a Win32 path leads: the kernel (device names, drive letters other than C:) or a
// file of the host (C:\..., Linux paths, relative paths).
#pragma once

#include <string>

#include "minwindef.h"

namespace tvwin32 {

enum class PathKind { Kernel, Host, Invalid };

struct PathTarget {
    PathKind Kind = PathKind::Invalid;
    std::u16string NtPath; // Kernel: "\??\TellvaneVolume"
    std::string HostPath;  // Host: "/home/me/disk.img"
    DWORD Error = 0;       // Invalid: the Win32 error
};

PathTarget ClassifyPath(LPCWSTR path);

} // namespace tvwin32
