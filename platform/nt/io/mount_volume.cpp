// Mounting: the file systems registered with the I/O manager, and the offer of an
// unmounted storage device to them. One mount runs at a time, so that two opens of the
// same device never mount it twice.
#include <algorithm>
#include <mutex>
#include <vector>

#include "io/io_internal.h"

namespace tvnt::internal {
namespace {

// Keeps a list of referenced file system devices and offers a device whose volume is not mounted
// to them in turn until one takes it. IoMountVolume drives the pass: Mounted reads the volume
// state under the VPB spin lock, and SendMount issues one request and waits for its result. The
// mutex covers both the list and the whole pass, so no registration can change the list while it
// is walked.
std::mutex &MountLock() {
    static auto *lock = new std::mutex;
    return *lock;
}

std::vector<PDEVICE_OBJECT> &FileSystems() {
    static auto *list = new std::vector<PDEVICE_OBJECT>;
    return *list;
}

bool Mounted(PDEVICE_OBJECT device) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    // A device without a VPB has no volume to mount, so it counts as mounted and IoMountVolume
    // leaves it alone.
    bool mounted = device->Vpb == nullptr || (device->Vpb->Flags & VPB_MOUNTED) != 0;
    IoReleaseVpbSpinLock(irql);
    return mounted;
}

NTSTATUS SendMount(PDEVICE_OBJECT fileSystem, PDEVICE_OBJECT device) {
    KEVENT event;
    IO_STATUS_BLOCK result{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoNewThreadIrp(fileSystem, &event, &result);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    irp->Flags = IRP_MOUNT_COMPLETION | IRP_SYNCHRONOUS_PAGING_IO;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
    next->MinorFunction = IRP_MN_MOUNT_VOLUME;
    next->Parameters.MountVolume.Vpb = device->Vpb;
    next->Parameters.MountVolume.DeviceObject = device;
    // The event and status block live on this stack frame, so the function must not return before
    // a pending request has completed.
    return IoSendAndWait(fileSystem, irp, &event, &result);
}

} // namespace

void IoMountVolume(PDEVICE_OBJECT device) {
    std::lock_guard guard(MountLock());
    if (Mounted(device))
        return;
    // The latest registration is asked first. A success status alone does not end the search: the
    // VPB must also be marked mounted, or the next file system gets its turn.
    for (auto it = FileSystems().rbegin(); it != FileSystems().rend(); ++it)
        if (NT_SUCCESS(SendMount(*it, device)) && Mounted(device))
            return;
}

} // namespace tvnt::internal

using namespace tvnt::internal;

extern "C" {

VOID IoRegisterFileSystem(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard guard(MountLock());
    auto &list = FileSystems();
    if (std::find(list.begin(), list.end(), DeviceObject) != list.end())
        return;
    ObfReferenceObject(DeviceObject);
    list.push_back(DeviceObject);
}

VOID IoUnregisterFileSystem(PDEVICE_OBJECT DeviceObject) {
    std::lock_guard guard(MountLock());
    auto &list = FileSystems();
    auto found = std::find(list.begin(), list.end(), DeviceObject);
    if (found == list.end())
        return;
    list.erase(found);
    ObfDereferenceObject(DeviceObject);
}

} // extern "C"
