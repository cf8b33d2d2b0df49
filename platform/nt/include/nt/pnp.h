// Plug and Play as bus and function drivers see it: the records of the PnP minor requests
// (capabilities, bus information, device state), the invalidation routines, and the
// platform's own entry points for the system's function drivers and for tests.
//
// The PnP manager enumerates the machine's root devices ("Enum\ROOT\<class>\<n>" keys whose
// "Service" names a loaded driver), calls the driver's AddDevice and starts the stack; a
// bus driver's children (IRP_MN_QUERY_DEVICE_RELATIONS, BusRelations) are identified,
// given the function driver registered for one of their IDs, and started; children that
// leave the answer get IRP_MN_SURPRISE_REMOVAL and IRP_MN_REMOVE_DEVICE. Everything runs on
// one PnP worker, one request at a time, as the system serialises PnP requests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "nt/io.h"

#define PNP_DEVICE_DISABLED 0x00000001
#define PNP_DEVICE_DONT_DISPLAY_IN_UI 0x00000002
#define PNP_DEVICE_FAILED 0x00000004
#define PNP_DEVICE_REMOVED 0x00000008
#define PNP_DEVICE_RESOURCE_REQUIREMENTS_CHANGED 0x00000010
#define PNP_DEVICE_NOT_DISABLEABLE 0x00000020
typedef ULONG PNP_DEVICE_STATE, *PPNP_DEVICE_STATE;

typedef enum _INTERFACE_TYPE : int {
    InterfaceTypeUndefined = -1,
    Internal = 0,
    PNPBus = 15,
} INTERFACE_TYPE;

typedef struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG WarmEjectSupported : 1;
    ULONG NoDisplayInUI : 1;
    ULONG Reserved1 : 1;
    ULONG WakeFromInterrupt : 1;
    ULONG SecureDevice : 1;
    ULONG ChildOfVgaEnabledBridge : 1;
    ULONG DecodeIoOnBoot : 1;
    ULONG Reserved : 9;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
} DEVICE_CAPABILITIES;
static_assert(sizeof(DEVICE_CAPABILITIES) == 64);

typedef struct _PNP_BUS_INFORMATION {
    GUID BusTypeGuid;
    INTERFACE_TYPE LegacyBusType;
    ULONG BusNumber;
} PNP_BUS_INFORMATION, *PPNP_BUS_INFORMATION;
static_assert(sizeof(PNP_BUS_INFORMATION) == 24);

extern "C" {

// The bus's children changed: the PnP manager asks for the relations again (later, on its
// worker) and adds or removes children by the answer.
VOID IoInvalidateDeviceRelations(PDEVICE_OBJECT DeviceObject, DEVICE_RELATION_TYPE Type);
// The device's PnP state changed: IRP_MN_QUERY_PNP_DEVICE_STATE is sent again (later).
VOID IoInvalidateDeviceState(PDEVICE_OBJECT PhysicalDeviceObject);

} // extern "C"

namespace tvnt {

// A system function driver (the disk class driver) serves every child that reports id as
// a hardware or compatible ID (compared without case). The registration holds a reference
// on the driver until it is withdrawn.
NTSTATUS PnpRegisterFunctionDriver(PCWSTR Id, PDRIVER_OBJECT Driver);
VOID PnpUnregisterFunctionDriver(PDRIVER_OBJECT Driver);

// One IRP_MJ_PNP request to Device itself (not the top of its stack), waited for, as the PnP
// manager sends its requests: it starts as STATUS_NOT_SUPPORTED; Fill sets its parameters;
// Information (optional) receives the answer's Information.
NTSTATUS PnpSendRequest(PDEVICE_OBJECT Device, UCHAR Minor, const std::function<void(PIO_STACK_LOCATION)> &Fill,
                        ULONG_PTR *Information);

// Waits until the PnP worker has nothing left to do (tests, and callers that need the
// outcome of an invalidation).
VOID PnpWaitIdle();

// What the PnP manager learned of a physical device: its IDs, texts, capabilities, bus
// information and state. False when the device is no node of the tree.
struct PnpDeviceFacts {
    std::u16string DeviceId, InstanceId, Description, Location;
    std::u16string HardwareIds, CompatibleIds; // multi-strings without the final NUL
    DEVICE_CAPABILITIES Capabilities;
    PNP_BUS_INFORMATION BusInformation;
    PNP_DEVICE_STATE DeviceState;
    bool Started;
    PDRIVER_OBJECT FunctionDriver; // or null
};
bool PnpQueryDevice(PDEVICE_OBJECT PhysicalDevice, PnpDeviceFacts *Facts);

// The physical devices of the tree that a driver's devices stand on (its root devices for a
// bus driver), oldest first, each referenced.
std::vector<PDEVICE_OBJECT> PnpDevicesOf(PDRIVER_OBJECT Driver);

} // namespace tvnt
