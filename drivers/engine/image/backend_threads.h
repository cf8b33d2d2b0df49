// The system threads a dynamic memory backend with discard owns: the release thread and
// the exFAT reclaim thread. Started with the store, stopped before its memory goes.
#pragma once

#include <ntddk.h>

struct TvBackend;

// Starts both threads; a thread that cannot start leaves the store without it.
void BackendStartThreads(TvBackend *backend);
// Stops both and waits until neither runs any more; nothing for a backend without them.
void BackendStopThreads(TvBackend *backend);

// A system thread with a kernel handle, its object referenced. When the thread started but
// could not be referenced, *handle is set and *thread null: the caller asks it to stop and
// joins it.
NTSTATUS BackendStartThread(PKSTART_ROUTINE routine, PVOID context, HANDLE *handle, PVOID *thread);
// Waits until the thread has ended, then drops the reference and closes the handle (both
// cleared).
void BackendJoinThread(HANDLE *handle, PVOID *thread);
