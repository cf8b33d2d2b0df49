// Address space for mappings of MDL pages: one reservation holding a user window (below
// MmSystemRangeStart) and a system window (from it). Mappings are carved from the windows
// and handed back when unmapped. Private to the kernel library.
#pragma once

#include "nt/mm.h"

namespace tvnt::internal {

NTSTATUS MmVaStart(SIZE_T windowBytes);
void MmVaStop();

// A free page-aligned range of the window (2 MiB-aligned from 2 MiB on), or null. A requested address must be free and
// inside the window.
PVOID MmVaReserve(bool user, SIZE_T bytes, PVOID requested);
// Puts the range back to inaccessible and returns it to its window.
void MmVaRelease(PVOID base, SIZE_T bytes);
bool MmVaContains(bool user, PVOID address);
// Whether the address lies in either window; takes no lock, so the hot paths can ask first.
bool MmVaInReservation(PVOID address);

} // namespace tvnt::internal
