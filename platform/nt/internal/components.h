// Start and stop entries of the kernel components, called in this order by Boot and in
// reverse by Shutdown. Private to the kernel library.
#pragma once

#include "nt/kernel.h"

namespace tvnt::internal {

NTSTATUS KeStart(const BootOptions &options);  // clock, IRQL, dispatcher, threads
NTSTATUS ExStart(const BootOptions &options);  // pool, work queues
NTSTATUS SysStart(const BootOptions &options); // topology and memory figures
NTSTATUS MmStart(const BootOptions &options);  // physical pages, MDLs
NTSTATUS CmStart(const BootOptions &options);  // registry, loading the state folder

void CmStop();
void MmStop();
void SysStop();
SIZE_T ExStop(); // returns leaked pool blocks
void KeStop();

} // namespace tvnt::internal
