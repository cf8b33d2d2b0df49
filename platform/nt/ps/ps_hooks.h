// What process creation and deletion tell the process table and the creation
// notification. Private to the kernel library.
#pragma once

#include "nt/ps.h"

namespace tvnt::internal {

// A new process becomes findable by id, then the notify routines run (creating thread).
void PspProcessCreated(PEPROCESS process, HANDLE parentId);
// From the process's delete procedure: the id is no longer found.
void PspProcessDeleted(PEPROCESS process);
// Runs the registered creation routines (process_notify.cpp).
void PspNotifyProcessCreated(HANDLE parentId, HANDLE processId);
// The id of the process that created this one (0 for the System process).
HANDLE PspParentProcessId(PEPROCESS process);

} // namespace tvnt::internal
