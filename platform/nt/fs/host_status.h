// Linux errors as the NTSTATUS values a Windows file system would give. Private to fs/.
#pragma once

#include "nt/status.h"

namespace tvnt::fs {

NTSTATUS StatusFromErrno(int error);

} // namespace tvnt::fs
