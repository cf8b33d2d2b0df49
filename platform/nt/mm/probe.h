// Probing addresses of this process without a system call. Private to the kernel library.
#pragma once

#include "nt/mm.h"

namespace tvnt::internal {

// Whether one byte at `address` can be read.
bool MmProbeByte(const void *address);

// Whether `pages` page-spaced bytes from `first` on can all be read: the byte at `first`,
// then the start of each following page. On failure *failed is the address that failed.
bool MmProbePages(const void *first, ULONG pages, const void **failed);

} // namespace tvnt::internal
