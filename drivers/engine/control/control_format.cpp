// IOCTL_TV_FORMAT_VOLUME: a live volume gets a new file system.
#include "control/control_handlers.h"
#include "formatting/format_mounted.h"
#include "pool.h"
#include "volume/volume.h"

NTSTATUS CtlFormatVolume(CtlRequest &request, ULONG_PTR *) {
    auto head = CtlRead<TvFormatVolumeRequest>(request);
    if ((VolState(request.volume) & TV_STATE_PORT_DISK) != 0) {
        return STATUS_NOT_SUPPORTED; // port disks come with the port binding
    }
    PCHAR label = nullptr;
    NTSTATUS status = CtlCopyLabel(request, sizeof(TvFormatVolumeRequest), head.LabelLength, &label);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = FmtFormatMountedVolume(request.volume, nullptr, head.FormatOptions, head.FormatSpec, label, 0, 0);
    PxFree(label);
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}
