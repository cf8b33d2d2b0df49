// IOCTL_TV_REGISTER_CLIENT: the client table is the volume handles' (CtlRegisterClient).
#include "control/control_handlers.h"
#include "volume/volume_handles.h"

NTSTATUS CtlServeRegisterClient(CtlRequest &request, ULONG_PTR *) {
    return CtlRegisterClient(request.buffer, request.inputLength, request.mode);
}
