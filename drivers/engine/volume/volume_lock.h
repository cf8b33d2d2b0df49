// Locking the file system mounted on a volume before the volume is taken away or
// rewritten: ten tries, each failure followed by 500 ms (only below DISPATCH_LEVEL).
#pragma once

#include <ntddk.h>

typedef NTSTATUS (*VOL_LOCK_ROUTINE)(PVOID context);

// Calls tryLock until it succeeds, at most ten times; the last try's status.
NTSTATUS VolLockWithRetries(VOL_LOCK_ROUTINE tryLock, PVOID context);
