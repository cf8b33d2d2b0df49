// The release thread of a dynamic memory volume with discard: frees chunks that have stayed
// empty long enough, through a delay ring that keeps released memory mapped a while longer.
#pragma once

#include <ntddk.h>

struct TvStore;

#define STORE_TAG_RELEASE_ARRAYS PxTag("GCtv")

// Sets the release settings and starts the thread; on failure the store keeps its chunks.
NTSTATUS StoreReleaseStart(TvStore *store);
// Ends the thread, waits until it has gone, and frees every chunk left in the ring.
void StoreReleaseStop(TvStore *store);
// The thread routine; context is the store.
void StoreReleaseThread(PVOID context);
