// Counts kept by address and split over slots, for counters taken and dropped on every
// request from several processors at once: each thread adds on a slot of its own (threads
// take the slots in turn), so no two processors write the same line, and a reader sums
// every slot. A slot may go negative when a count taken on one thread is dropped on
// another; only the sum means anything. A slot whose table has no room for an address
// answers false and the caller counts elsewhere.
#pragma once

#include "nt/types.h"

namespace tvnt::internal {

// Adds delta to this thread's count of address; false when its slot has no room for it.
bool AddressCountAdd(const void *address, LONG64 delta);
// The sum of every slot's count of address (each slot read once, seq_cst).
LONG64 AddressCountSum(const void *address);
// Forgets address in every slot. Only while nobody counts on it: a fresh initialisation.
void AddressCountForget(const void *address);

} // namespace tvnt::internal
