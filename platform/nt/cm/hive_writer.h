// Write-behind of the hive file: a change marks the hive dirty and a writer thread saves
// it shortly after; ZwFlushKey and shutdown save at once. Private to the kernel library.
#pragma once

#include <string>

#include "nt/status.h"

namespace tvnt::internal {

// An empty folder keeps the registry in memory only.
void CmStartWriter(const std::string &folder);
// Saves what is dirty and stops the thread.
void CmStopWriter();
// Saves now if anything changed since the last save.
NTSTATUS CmFlushHive();

} // namespace tvnt::internal
