/*
 * Repeats a caller's lock attempt a bounded number of times and hands back its own status,
 * sleeping only where the IRQL lets a thread wait.
 */
#include "volume/volume_lock.h"

namespace {
constexpr ULONG kLockTries = 10;
constexpr LONGLONG kLockPause = -5000000; // 500 ms, relative
} // namespace

NTSTATUS VolLockWithRetries(VOL_LOCK_ROUTINE tryLock, PVOID context) {
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    for (ULONG attempt = 0; attempt < kLockTries; ++attempt) {
        status = tryLock(context);
        if (NT_SUCCESS(status)) {
            return status;
        }
        // The tenth failure sleeps too: ten failures take about 5 s.
        if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
            LARGE_INTEGER pause;
            pause.QuadPart = kLockPause;
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    }
    return status;
}
