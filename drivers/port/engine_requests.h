// IRP_MJ_INTERNAL_DEVICE_CONTROL on the control device: the five requests of the engine,
// each handled and completed before the dispatch routine returns.
#pragma once

#include <ntddk.h>

// Completes irp; its status.
NTSTATUS BusEngineRequest(PIRP irp);
