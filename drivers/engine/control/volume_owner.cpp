#include "control/volume_owner.h"

#include "control/control_caller.h"
#include "pool.h"
#include "security.h"
#include "volume/volume.h"

namespace {

// The volume's device is owned by the volume's owner, so that the file system mounted on it
// can give that user the volume's files.
void OwnDevice(PDEVICE_OBJECT device, PSID owner) {
    SECURITY_DESCRIPTOR descriptor;
    NTSTATUS status = RtlCreateSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    if (NT_SUCCESS(status)) {
        status = RtlSetOwnerSecurityDescriptor(&descriptor, owner, FALSE);
    }
    if (NT_SUCCESS(status)) {
        status = ObSetSecurityObjectByPointer(device, OWNER_SECURITY_INFORMATION, &descriptor);
    }
    if (!NT_SUCCESS(status)) {
        DbgPrint("tvengine: the volume's device keeps its owner: 0x%08X\n", (unsigned)status);
    }
}

} // namespace

// Set once: a request may be comparing against the owner while another would replace it.
void CtlGiveVolumeOwner(TvVolume *volume, PSID owner) {
    if (InterlockedCompareExchangePointer(&volume->creatorSid, owner, nullptr) != nullptr) {
        PxFree(owner);
        return;
    }
    if (volume->device != nullptr) {
        OwnDevice(volume->device, owner);
    }
}

BOOLEAN CtlCallerOwnsVolume(const TvVolume *volume, KPROCESSOR_MODE mode) {
    if (CtlCallerIsKernel(mode)) {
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
