// The table of live mappings of MDL pages. Private to the kernel library.
#pragma once

#include "nt/mm.h"

namespace tvnt::internal {

// The PFN behind an address inside a live mapping, so that probing a mapped buffer finds
// the model pages; false for any other address.
bool MmMappedPfn(PVOID address, PFN_NUMBER &pfn);

// The PFNs behind [address, address + length) when the range lies inside one live mapping:
// the entry of address's page in the mapped MDL's array, valid while the mapping lives; null
// for any other range.
const PFN_NUMBER *MmMappedPfns(PVOID address, SIZE_T length);

// Unmaps what the MDL left mapped (system mapping of a partial MDL freed without unmap).
void MmForgetMdlMappings(PMDL mdl);

void MmMappingStop(); // drops the table at shutdown

} // namespace tvnt::internal
