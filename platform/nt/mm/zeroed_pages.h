// The zeroed-page stock: a few 2 MiB blocks of huge pages per node, already allocated and
// cleared by a thread of the memory manager, so that a request for one block (a dynamic
// store's new chunk) is met without waiting for Linux to allocate and clear its memory. The
// stock is held memory: the machine reports it as used. It is given back when memory runs
// short and at stop. Private to the kernel library.
#pragma once

#include <mutex>

#include "nt/kernel.h"
#include "nt/mm.h"

namespace tvnt::internal {

// Takes one cleared block of the node into out[0, 512); false when the stock has none.
// Either way the stock's thread is told to refill.
bool MmZeroedTake(ULONG node, PFN_NUMBER *out);

// Gives every block of the stock back to the model; the pages given back.
ULONG_PTR MmZeroedGiveBack();

// Pages in the stock now.
ULONGLONG MmZeroedPages();

// Keeps the stock from gaining or losing blocks of held pages while it is held: the stock's
// pages and the pages the model holds, read under it, agree.
std::unique_lock<std::mutex> MmZeroedHoldChanges();

// Ends the stock's thread and gives the stock back; a later take starts it again.
void MmZeroedStop();

} // namespace tvnt::internal
