// IOCTL_TV_SET_PROPERTIES: bits set first, then bits cleared, each atomically. Saving at
// shutdown (or sleep) is refused on a volume whose image cannot be written back; clearing
// never is.
#include "control/control_handlers.h"
#include "control/own_image.h"
#include "volume/volume.h"

NTSTATUS CtlSetProperties(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvSetPropertiesRequest>(request);
    if ((record.SetBits & (TV_PROPERTY_SAVE_AT_SHUTDOWN | TV_PROPERTY_SAVE_AT_SLEEP)) != 0) {
        NTSTATUS status = CtlOwnImageWritable(request.volume);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    auto *word = reinterpret_cast<LONG volatile *>(&request.volume->properties);
    if (record.SetBits != 0) {
        InterlockedOr(word, (LONG)record.SetBits);
    }
    if (record.ClearBits != 0) {
        InterlockedAnd(word, (LONG)~record.ClearBits);
    }
    return STATUS_SUCCESS;
}
