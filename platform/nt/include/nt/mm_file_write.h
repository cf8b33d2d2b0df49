// A platform routine with no Windows counterpart, for the stores that fill new memory in bulk.
#pragma once

#include "nt/types.h"

extern "C" {

// Copies Length bytes from Source to Destination as RtlCopyMemory does. Where Destination lies
// in a mapping of physical pages that Linux backs with huge pages, the bytes are written through
// the pages' file instead: Linux then takes a whole huge page as written where a first touch
// through the mapping would clear it first, so filling new memory costs one copy and no
// clearing. Any other destination, and whatever the file refuses, is copied through memory.
VOID MmCopyToMappedPages(PVOID Destination, const VOID *Source, SIZE_T Length);
}
