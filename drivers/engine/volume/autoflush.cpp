#include "volume/autoflush.h"

#include "image/backend.h"
#include "volume/volume.h"
#include "work.h"

namespace {
// Longest period whose milliseconds fit a LONG.
constexpr ULONG kMaxPeriodSeconds = 2147483;
} // namespace

NTSTATUS VolSetAutoflush(TvVolume *volume, ULONG period, ULONG flags) {
    if (volume == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    TvBackend *backend = volume->backend;
    if ((VolState(volume) & TV_STATE_MEMORY) == 0 || (backend->imageFile == nullptr && backend->imagePath == nullptr)) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    KeWaitForSingleObject(&volume->timerMutex, Executive, KernelMode, FALSE, nullptr);
    volume->saveFlags = flags;
    // A new period counts from now; one too long to arm leaves the timer unarmed.
    KeCancelTimer(&volume->autoflushTimer);
    volume->autoflushPeriod = period;
    if (period != 0 && period <= kMaxPeriodSeconds) {
        PxSetTimer(&volume->autoflushTimer, (LONG)(period * 1000u));
    }
    KeReleaseMutex(&volume->timerMutex, FALSE);
    return STATUS_SUCCESS;
}
