// IOCTL_TV_SET_LINK: a volume's drive letters are made (operation 1) or deleted
// (operation 2); deleting the letters of a volume unmounted meanwhile removes it.
#include "control/control_handlers.h"
#include "letters/letters.h"
#include "protocol/bit_words.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

NTSTATUS CtlSetLink(CtlRequest &request, ULONG_PTR *) {
    auto link = CtlRead<TvLinkRequest>(request);
    TvVolume *volume = request.volume;
    if (link.Operation == TV_LINK_CREATE) {
        if ((VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
            return STATUS_TOO_MANY_LINKS;
        }
        if (volume->deviceName == nullptr && (VolState(volume) & TV_STATE_PORT_DISK) == 0) {
            return STATUS_INVALID_DEVICE_STATE;
        }
        LUID logonId;
        RtlCopyMemory(&logonId, &link.LogonId, sizeof(logonId));
        WCHAR additional[TV_MAX_ADDITIONAL_LETTERS];
        RtlCopyMemory(additional, link.AdditionalLetters, sizeof(additional));
        NTSTATUS status =
            LettersAssign(volume, link.PartitionSelector, link.DriveLetter, additional, link.AdditionalLetterCount,
                          link.SessionLocal, PsGetCurrentProcessSessionId(), &logonId);
        return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
    }
    if (link.Operation != TV_LINK_DELETE) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A port disk's letters live on its partition volumes; it records no link of its own.
    const bool recorded = volume->linkName != nullptr || (VolState(volume) & TV_STATE_PORT_DISK) != 0;
    if (recorded && (VolState(volume) & TV_STATE_HAS_LETTERS) != 0) {
        NTSTATUS status = LettersRemove(volume, link.PartitionSelector);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    KIRQL irql;
    KeAcquireSpinLock(&volume->lock, &irql);
    ULONG state = VolState(volume);
    KeReleaseSpinLock(&volume->lock, irql);
    // Unmounted while it still had letters: now that they are gone, so is the volume.
    if ((state & (TV_STATE_LISTED | TV_STATE_HAS_LETTERS)) == 0) {
        VolRequestRemoval(volume, volume->forcedRemoval);
    }
    return STATUS_SUCCESS;
}
