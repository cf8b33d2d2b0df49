/*
 * Brings the driver up in a chain where each step runs only if the one before succeeded, then
 * fills the dispatch table and creates the control device last. The real AddDevice routine is kept
 * in a driver-object extension, and PxAddDeviceRelay, which the system calls, looks it up there.
 * ReleaseLibrary is the shared undo for a failed entry and for BusUnload.
 */
#include "bus_driver_entry.h"

#include "bus_fdo.h"
#include "control_device.h"
#include "device.h"
#include "dispatch.h"
#include "engine_registration.h"
#include "lookaside.h"
#include "pool.h"
#include "security.h"
#include "system_routines.h"
#include "transfer_queue.h"

namespace {

// The client identification of the library's driver-object extension in tvport.
constexpr ULONG ExtensionId = 0;

// Allocated by the I/O manager and freed with the driver object, which is why ReleaseLibrary does
// not free it.
struct RelayExtension {
    PDRIVER_ADD_DEVICE AddDevice;
};

// The library's driver-wide state, in reverse order of BusDriverEntry.
VOID ReleaseLibrary() {
    // Also runs when BusDriverEntry stopped midway, so a call here can come without its
    // counterpart having run.
    BusForgetServiceKey();
    PxLookasideDestroyAll();
    PxReleaseSystemProcess();
    PxFreeSystemPaths();
    PxKeepDriverObject(nullptr);
}

} // namespace

NTSTATUS PxAddDeviceRelay(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    // The lookup must use the same identification as the allocation in BusDriverEntry, or it
    // returns null.
    auto *extension = static_cast<RelayExtension *>(
        IoGetDriverObjectExtension(driver, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ExtensionId))));
    if (extension == nullptr || extension->AddDevice == nullptr)
        return STATUS_PROCEDURE_NOT_FOUND;
    return extension->AddDevice(driver, physicalDevice);
}

NTSTATUS BusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    // Both hooks are set before any other library call, so that allocations and frees go through a
    // matching pair.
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
        // Driver entry runs in the context of the System process, so the current process is the
        // one to keep.
        status = PxSetSystemProcess(PsGetCurrentProcess());
    }
    if (NT_SUCCESS(status)) {
        status = PxLookasideCreateAll();
    }
    if (NT_SUCCESS(status)) {
        status = BusKeepServiceKey(registryPath);
    }
    RelayExtension *relay = nullptr;
    if (NT_SUCCESS(status)) {
        status = IoAllocateDriverObjectExtension(driver, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(ExtensionId)),
                                                 sizeof(RelayExtension), reinterpret_cast<PVOID *>(&relay));
    }
    if (!NT_SUCCESS(status)) {
        ReleaseLibrary();
        return status;
    }
    // Filled in before PxAddDeviceRelay is installed, so the relay finds a routine.
    relay->AddDevice = BusAddDevice;
    BusForgetEngine();

    driver->MajorFunction[IRP_MJ_CREATE] = BusDispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = BusDispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = BusDispatchClose;
    driver->MajorFunction[IRP_MJ_READ] = BusDispatchRead;
    driver->MajorFunction[IRP_MJ_WRITE] = BusDispatchWrite;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = BusDispatchFlush;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = BusDispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = BusDispatchInternalIoctl;
    driver->MajorFunction[IRP_MJ_PNP] = BusDispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = BusDispatchPower;
    driver->MajorFunction[IRP_MJ_SHUTDOWN] = BusDispatchShutdown;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = BusDispatchSystemControl;
    driver->DriverExtension->AddDevice = PxAddDeviceRelay;
    driver->DriverUnload = BusUnload;

    // Comes after the dispatch table is filled, as the device can be opened once it exists.
    status = BusCreateControlDevice();
    if (!NT_SUCCESS(status)) {
        // The library state is released right here, so BusUnload must not be left registered to
        // release it again.
        driver->DriverUnload = nullptr;
        ReleaseLibrary();
        return status;
    }
    return STATUS_SUCCESS;
}

// The machine unloads drivers before the kernel stops: the workers, every disk and the
// bus device go first (their stacks have left the device tree by then).
VOID BusUnload(PDRIVER_OBJECT) {
    // The workers stop first, while the disks and the bus they may be serving still exist.
    BusStopWorkers();
    BusDeleteBus();
    BusDeleteControlDevice();
    BusForgetEngine();
    // Last, because the teardown above may still need the library's lists and kept driver object.
    ReleaseLibrary();
}
