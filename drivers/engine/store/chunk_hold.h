// Holds on published chunks that write nothing the chunk record's neighbours share: the
// holder names the chunk in a slot of its processor number, and dropping the hold is one
// plain store. A transfer of one chunk takes such a hold; larger ones, and a holder whose
// slot is taken (a nested transfer, a neighbour on the same processor), count themselves in
// the chunk's users instead. The release thread leaves a chunk alone while either shows it.
#pragma once

#include <ntddk.h>

#define STORE_HOLD_SLOTS 64u

struct StoreChunk;

// Names the chunk in the caller's slot: the slot's number plus one, or 0 when it is taken.
// A full barrier, as the users increment is.
ULONG StoreTakeHoldSlot(StoreChunk *chunk);
// Ends a hold StoreTakeHoldSlot gave. Everything the holder did with the chunk before comes
// before the drop for whoever sees the slot empty.
void StoreDropHoldSlot(ULONG hold);
// TRUE when some slot names the chunk.
BOOLEAN StoreChunkInHoldSlot(const StoreChunk *chunk);
