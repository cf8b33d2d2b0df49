// The system threads a dynamic memory backend with discard owns: the release thread and
// the exFAT reclaim thread. Started with the store, stopped before its memory goes.
#pragma once

#include <ntddk.h>

struct TvBackend;

// Starts both threads; a thread that cannot start leaves the store without it.
void BackendStartThreads(TvBackend *backend);
// Stops both and waits until neither runs any more; nothing for a backend without them.
void BackendStopThreads(TvBackend *backend);
