#include "bus_driver_entry.h"

#include "control_device.h"
#include "device.h"
#include "dispatch.h"
#include "engine_registration.h"
#include "lookaside.h"
#include "pool.h"
#include "security.h"
#include "system_routines.h"

namespace {

// The library's driver-wide state, in reverse order of BusDriverEntry.
VOID ReleaseLibrary() {
    PxLookasideDestroyAll();
    PxReleaseSystemProcess();
    PxFreeSystemPaths();
    PxKeepDriverObject(nullptr);
}

} // namespace

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    PxAllocHook = PxPoolAlloc;
    PxFreeHook = PxPoolFree;
    PxInitSystemRoutines();
    PxKeepDriverObject(driver);
    NTSTATUS status = PxInitSystemPaths();
    // The system volume may not be known yet this early in the boot; nothing here needs it.
    if (status == STATUS_REINITIALIZATION_NEEDED) {
        status = STATUS_SUCCESS;
    }
    if (NT_SUCCESS(status)) {
        status = PxSetSystemProcess(PsGetCurrentProcess());
    }
    if (NT_SUCCESS(status)) {
        status = PxLookasideCreateAll();
    }
    if (!NT_SUCCESS(status)) {
        ReleaseLibrary();
        return status;
    }
    BusForgetEngine();

    driver->MajorFunction[IRP_MJ_CREATE] = BusDispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = BusDispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = BusDispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BusDispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatchInternalIoctl;
    driver->DriverUnload = BusUnload;

    status = BusCreateControlDevice();
    if (!NT_SUCCESS(status)) {
        driver->DriverUnload = nullptr;
        ReleaseLibrary();
        return status;
    }
    return STATUS_SUCCESS;
}

VOID BusUnload(PDRIVER_OBJECT) {
    BusDeleteControlDevice();
    BusForgetEngine();
    ReleaseLibrary();
}
