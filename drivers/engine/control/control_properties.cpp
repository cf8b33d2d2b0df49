// IOCTL_TV_SET_PROPERTIES: bits set first, then bits cleared, each atomically.
#include "control/control_handlers.h"
#include "volume/volume.h"

NTSTATUS CtlSetProperties(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvSetPropertiesRequest>(request);
    auto *word = reinterpret_cast<LONG volatile *>(&request.volume->properties);
    if (record.SetBits != 0) {
        InterlockedOr(word, (LONG)record.SetBits);
    }
    if (record.ClearBits != 0) {
        InterlockedAnd(word, (LONG)~record.ClearBits);
    }
    return STATUS_SUCCESS;
}
