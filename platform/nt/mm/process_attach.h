// Which process the calling thread is attached to. Private to the kernel library: the
// process routines report it as the current process while it is set.
#pragma once

#include "nt/ke.h"

namespace tvnt::internal {

// The process of the innermost KeStackAttachProcess on this thread, or null.
PKPROCESS MmAttachedProcess();

} // namespace tvnt::internal
