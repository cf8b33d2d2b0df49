#include "control/volume_owner.h"

#include "pool.h"
#include "security.h"
#include "volume/volume.h"

// Set once: a request may be comparing against the owner while another would replace it.
void CtlGiveVolumeOwner(TvVolume *volume, PSID owner) {
    if (InterlockedCompareExchangePointer(&volume->creatorSid, owner, nullptr) != nullptr) {
        PxFree(owner);
    }
}

BOOLEAN CtlCallerOwnsVolume(const TvVolume *volume, KPROCESSOR_MODE mode) {
    // The kernel's own requests run in the System process; a driver's request made on a
    // user's thread speaks for that user.
    if (mode == KernelMode && PsGetCurrentProcess() == PsInitialSystemProcess) {
        return TRUE;
    }
    PVOID owner = ReadPointerAcquire(&volume->creatorSid);
    if (owner == nullptr) {
        return FALSE;
    }
    PSID caller = nullptr;
    if (!NT_SUCCESS(PxGetCallerUserSid(&caller))) {
        return FALSE;
    }
    BOOLEAN same = RtlEqualSid(caller, owner);
    PxFree(caller);
    return same;
}
