// Power requests go down the stack like any other; there is no power policy here.
#include "io/io_internal.h"

extern "C" {

VOID PoStartNextPowerIrp(PIRP Irp) {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    return State; // the previous state is not tracked: devices here stay in D0
}

} // extern "C"
