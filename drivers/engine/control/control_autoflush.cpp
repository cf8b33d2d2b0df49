// IOCTL_TV_SET_FLUSH_STATE: the period and save flags of the volume's automatic saves. A
// period is refused on a volume whose image cannot be written back; period 0 (off) never is.
#include "control/control_handlers.h"
#include "control/own_image.h"
#include "volume/autoflush.h"

NTSTATUS CtlSetFlushState(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvFlushStateRequest>(request);
    if (record.PeriodSeconds != 0) {
        NTSTATUS status = CtlOwnImageWritable(request.volume);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return VolSetAutoflush(request.volume, record.PeriodSeconds, record.SaveFlags);
}
