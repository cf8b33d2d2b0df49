// IOCTL_TV_REGISTER_CLIENT: the client table is the volume handles' (VolRegisterClient).
#include "control/control_handlers.h"
#include "volume/volume_handles.h"

NTSTATUS CtlServeRegisterClient(CtlRequest &request, ULONG_PTR *) {
    return VolRegisterClient(request.buffer, request.inputLength, request.mode);
}
