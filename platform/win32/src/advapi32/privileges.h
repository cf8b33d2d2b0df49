// The privileges this process has enabled in its token (AdjustTokenPrivileges).
#pragma once

namespace tvwin32 {

bool ShutdownPrivilegeEnabled();

} // namespace tvwin32
