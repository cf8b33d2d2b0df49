/*
 * Takes the control device down, its symbolic link first so that the name stops resolving before
 * the device goes; without a device it does nothing.
 */
#include "control/control_device.h"

#include "device.h"
#include "protocol/control_codes.h"
#include "volume/dispatch.h"

void CtlDeleteControlDevice() {
    if (VolDispControlDevice == nullptr) {
        return;
    }
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, TV_CONTROL_LINK_NAME);
    IoDeleteSymbolicLink(&link);
    PxDetachDelete(&VolDispControlDevice);
}
