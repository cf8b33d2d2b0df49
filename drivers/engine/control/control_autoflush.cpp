// IOCTL_TV_SET_FLUSH_STATE: the period and save flags of the volume's automatic saves.
#include "control/control_handlers.h"
#include "image/autoflush.h"

NTSTATUS CtlSetFlushState(CtlRequest &request, ULONG_PTR *) {
    auto record = CtlRead<TvFlushStateRequest>(request);
    return BackendSetAutoflush(request.volume, record.PeriodSeconds, record.SaveFlags);
}
