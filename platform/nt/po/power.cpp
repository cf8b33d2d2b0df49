// The power manager as drivers see it: power requests go down the stack like any other,
// and each device keeps the system and device power states its driver last declared.
#include "io/io_internal.h"

namespace {

// PowerFlags of the device's DEVOBJ_EXTENSION: the system state in bits 0-3, the device
// state in bits 4-7. A device never set is working and in D0.
constexpr ULONG SystemShift = 0, DeviceShift = 4, StateMask = 0xF;

ULONG StateOf(ULONG flags, ULONG shift, ULONG unset) {
    ULONG value = (flags >> shift) & StateMask;
    return value == 0 ? unset : value;
}

} // namespace

extern "C" {

VOID PoStartNextPowerIrp(PIRP) {}

NTSTATUS PoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    return IofCallDriver(DeviceObject, Irp);
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT DeviceObject, POWER_STATE_TYPE Type, POWER_STATE State) {
    POWER_STATE previous{};
    ULONG *flags = &DeviceObject->DeviceObjectExtension->PowerFlags;
    ULONG shift = Type == SystemPowerState ? SystemShift : DeviceShift;
    ULONG value = Type == SystemPowerState ? (ULONG)State.SystemState : (ULONG)State.DeviceState;
    ULONG old = __atomic_load_n(flags, __ATOMIC_ACQUIRE);
    ULONG updated;
    do {
        updated = (old & ~(StateMask << shift)) | ((value & StateMask) << shift);
    } while (!__atomic_compare_exchange_n(flags, &old, updated, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
    if (Type == SystemPowerState)
        previous.SystemState = (SYSTEM_POWER_STATE)StateOf(old, SystemShift, PowerSystemWorking);
    else
        previous.DeviceState = (DEVICE_POWER_STATE)StateOf(old, DeviceShift, PowerDeviceD0);
    return previous;
}

} // extern "C"
