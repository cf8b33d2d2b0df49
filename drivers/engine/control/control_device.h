// The control device itself.
#pragma once

#include <ntddk.h>

// Deletes the control device's link and the device itself, and clears VolDispControlDevice.
void CtlDeleteControlDevice();
