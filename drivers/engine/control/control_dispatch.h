// The engine's IRP_MJ_DEVICE_CONTROL routine: requests to the control device pass the
// access rule and their code's checks, then are served; requests to volume devices go to
// the volume device's own dispatcher.
#pragma once

#include <ntddk.h>

NTSTATUS CtlDispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp);
