// System threads with a kernel handle and a referenced object, for the store's own threads
// and for the layers above that run theirs the same way.
#pragma once

#include <ntddk.h>

// When the thread started but could not be referenced, *handle is set and *thread null:
// the caller asks it to stop and joins it.
NTSTATUS StoreStartSystemThread(PKSTART_ROUTINE routine, PVOID context, HANDLE *handle, PVOID *thread);
// Waits until the thread has ended, then drops the reference and closes the handle (both
// cleared).
void StoreJoinSystemThread(HANDLE *handle, PVOID *thread);
