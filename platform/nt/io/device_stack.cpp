// Device stacks: a device attaches on top of the current top of another's stack and
// holds a reference on the device below it until it detaches.
#include "internal/ke.h"
#include "io/device_database.h"
#include "io/io_internal.h"

using namespace tvnt::internal;

namespace {

KSPIN_LOCK VpbLock;

PDEVICE_OBJECT TopLocked(PDEVICE_OBJECT device) {
    while (device->AttachedDevice != nullptr)
        device = device->AttachedDevice;
    return device;
}

// The device itself when nothing is attached to it, found with one load and no lock (every
// request on a file asks); else null, and the stack is walked under the lock, which keeps its
// devices in place. A filter attaching meanwhile misses this request, as it would miss one
// looked up a moment earlier under the lock.
PDEVICE_OBJECT TopIfAlone(PDEVICE_OBJECT device) {
    return __atomic_load_n(&device->AttachedDevice, __ATOMIC_ACQUIRE) == nullptr ? device : nullptr;
}

// The device a file's requests start at, before the devices attached above it: the mounted
// file system's volume device when the file was opened through one or its device has one
// mounted (unless opened directly), else the file's device.
PDEVICE_OBJECT RequestBase(PFILE_OBJECT file) {
    PVPB vpb = file->Vpb;
    if (vpb == nullptr && file->DeviceObject->Vpb != nullptr && (file->DeviceObject->Vpb->Flags & VPB_MOUNTED) &&
        !(file->Flags & FO_DIRECT_DEVICE_OPEN))
        vpb = file->DeviceObject->Vpb;
    return vpb != nullptr && vpb->DeviceObject != nullptr ? vpb->DeviceObject : file->DeviceObject;
}

} // namespace

extern "C" {

NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice,
                                         PDEVICE_OBJECT *AttachedToDeviceObject) {
    *AttachedToDeviceObject = nullptr;
    std::lock_guard guard(IoDatabaseLock());
    PDEVICE_OBJECT top = TopLocked(TargetDevice);
    if (IoExtra(top)->Deleted || IoExtra(SourceDevice)->Public.AttachedTo != nullptr || top == SourceDevice)
        return STATUS_NO_SUCH_DEVICE;
    // The caller's pointer is set before the device becomes reachable from above.
    *AttachedToDeviceObject = top;
    ObfReferenceObject(top);
    SourceDevice->StackSize = (CCHAR)(top->StackSize + 1);
    if (SourceDevice->AlignmentRequirement < top->AlignmentRequirement)
        SourceDevice->AlignmentRequirement = top->AlignmentRequirement;
    if (SourceDevice->SectorSize == 0)
        SourceDevice->SectorSize = top->SectorSize;
    IoExtra(SourceDevice)->Public.AttachedTo = top;
    top->AttachedDevice = SourceDevice;
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice) {
    PDEVICE_OBJECT attached = nullptr;
    return NT_SUCCESS(IoAttachDeviceToDeviceStackSafe(SourceDevice, TargetDevice, &attached)) ? attached : nullptr;
}

VOID IoDetachDevice(PDEVICE_OBJECT TargetDevice) {
    PDEVICE_OBJECT released = nullptr;
    {
        std::lock_guard guard(IoDatabaseLock());
        PDEVICE_OBJECT above = TargetDevice->AttachedDevice;
        if (above == nullptr)
            return;
        IoExtra(above)->Public.AttachedTo = nullptr;
        TargetDevice->AttachedDevice = nullptr;
        released = TargetDevice;
    }
    ObfDereferenceObject(released);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT DeviceObject) {
    if (PDEVICE_OBJECT alone = TopIfAlone(DeviceObject))
        return alone;
    std::shared_lock guard(IoDatabaseLock());
    return TopLocked(DeviceObject);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT DeviceObject) {
    std::shared_lock guard(IoDatabaseLock());
    PDEVICE_OBJECT top = TopLocked(DeviceObject);
    ObfReferenceObject(top);
    return top;
}

PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard guard(IoDatabaseLock());
    PDEVICE_OBJECT lower = IoExtra(DeviceObject)->Public.AttachedTo;
    if (lower != nullptr)
        ObfReferenceObject(lower);
    return lower;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT FileObject) {
    // A file on its own device, with no file system between: the device is referenced by the
    // file, so its stack link can be read without the lock.
    if (RequestBase(FileObject) == FileObject->DeviceObject)
        if (PDEVICE_OBJECT alone = TopIfAlone(FileObject->DeviceObject))
            return alone;
    std::shared_lock guard(IoDatabaseLock());
    return TopLocked(RequestBase(FileObject));
}

// The storage device under a mounted file system's volume device.
NTSTATUS IoGetDiskDeviceObject(PDEVICE_OBJECT FileSystemDeviceObject, PDEVICE_OBJECT *DiskDeviceObject) {
    *DiskDeviceObject = nullptr;
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    PVPB vpb = FileSystemDeviceObject->Vpb;
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (vpb != nullptr && vpb->RealDevice != nullptr && (vpb->Flags & VPB_MOUNTED)) {
        ObfReferenceObject(vpb->RealDevice);
        *DiskDeviceObject = vpb->RealDevice;
        status = STATUS_SUCCESS;
    }
    IoReleaseVpbSpinLock(irql);
    return status;
}

VOID IoAcquireVpbSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&VpbLock, Irql);
}
VOID IoReleaseVpbSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&VpbLock, Irql);
}

} // extern "C"
