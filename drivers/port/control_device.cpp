/*
 * Creates, publishes and deletes the control device, and recognises it by a flag in its
 * PxDeviceHeader.
 */
#include "control_device.h"

#include "device.h"
#include "protocol/port_interface.h"

PDEVICE_OBJECT BusControlDevice = nullptr;

NTSTATUS BusCreateControlDevice() {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TV_PORT_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    // Open to users: SYSTEM, administrators and users all get full access.
    NTSTATUS status = PxCreateDevice(&name, TRUE, FILE_DEVICE_UNKNOWN, 0, 0, sizeof(PxDeviceHeader), &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxSetDeviceFlags(device, 0, 0, PX_SETUP_CONTROL);
    if (!NT_SUCCESS(status)) {
        PxDetachDelete(&device);
        return status;
    }
    // Opens are refused while this flag is set, so it is cleared last, once setup has succeeded.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    BusControlDevice = device;
    return STATUS_SUCCESS;
}

VOID BusDeleteControlDevice() {
    PxDetachDelete(&BusControlDevice);
}

BOOLEAN BusIsControlDevice(PDEVICE_OBJECT device) {
    // A device without an extension has no header to read; one with an extension must begin it
    // with a PxDeviceHeader.
    if (device == nullptr || device->DeviceExtension == nullptr) {
        return FALSE;
    }
    return (static_cast<const PxDeviceHeader *>(device->DeviceExtension)->Flags & PX_DEVICE_CONTROL) != 0;
}
