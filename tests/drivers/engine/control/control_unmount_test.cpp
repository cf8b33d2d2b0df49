// Unmounting a volume whose file system keeps refusing the lock (files are open on it):
// ten tries, 500 ms apart on the kernel clock, then the lock's status, and the volume
// stays; with the force byte the volume goes at once.
#include "engine_driver_fixture.h"

#include <atomic>

#include "volume/volume.h"

namespace {

// A file system mounted on the volume's device that never lets the volume be locked.
std::atomic<int> LockRequests{0};
std::atomic<int> Dismounts{0};
PVPB MountedVpb = nullptr;

NTSTATUS BusyFsDispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_SUCCESS;
    if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL) {
        switch (stack->Parameters.FileSystemControl.FsControlCode) {
        case FSCTL_LOCK_VOLUME:
            ++LockRequests;
            status = STATUS_ACCESS_DENIED;
            break;
        case FSCTL_DISMOUNT_VOLUME:
            ++Dismounts;
            // New opens reach the volume itself; those still open stay with this device.
            MountedVpb->Flags &= ~VPB_MOUNTED;
            break;
        default:
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS BusyFsEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto &dispatch : driver->MajorFunction) {
        dispatch = BusyFsDispatch;
    }
    driver->DriverUnload = StandInUnload;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device);
    if (NT_SUCCESS(status)) {
        device->Flags &= ~DO_DEVICE_INITIALIZING;
    }
    return status;
}

class ControlUnmountTest : public EngineDriverTest {};

TEST_F(ControlUnmountTest, LockedFileSystemKeepsTheVolumeUntilForced) {
    TvVolumeHandle handle = CreateVolume();
    ASSERT_NE(handle, 0u);
    PDRIVER_OBJECT fs = nullptr;
    ASSERT_EQ(tvnt::IoLoadDriver(u"\\FileSystem\\TvBusyFs", BusyFsEntry, nullptr, &fs), STATUS_SUCCESS);
    auto *volume = reinterpret_cast<TvVolume *>(VolDecodeHandle(handle));
    MountedVpb = volume->device->Vpb;
    ASSERT_NE(MountedVpb, nullptr);
    MountedVpb->DeviceObject = fs->DeviceObject;
    MountedVpb->Flags |= VPB_MOUNTED;

    LockRequests = 0;
    Dismounts = 0;
    ULONGLONG start = KeQueryInterruptTime();
    TvUnmountRequest request = {handle, 0};
    ControlReply refused = Control(IOCTL_TV_UNMOUNT, Bytes(request));
    ULONGLONG elapsed = KeQueryInterruptTime() - start;
    EXPECT_EQ(refused.Status, STATUS_ACCESS_DENIED);
    EXPECT_EQ(refused.Information, 0u);
    EXPECT_EQ(LockRequests, 10);
    EXPECT_GE(elapsed, 10ull * 5000000); // ten pauses of 500 ms
    EXPECT_EQ(ListVolumes(), std::vector<TvVolumeHandle>{handle});

    request.Force = 1;
    EXPECT_EQ(Control(IOCTL_TV_UNMOUNT, Bytes(request)).Status, STATUS_SUCCESS);
    EXPECT_EQ(LockRequests, 10);
    EXPECT_TRUE(ListVolumes().empty());
    EXPECT_EQ(Dismounts, 1); // by force: no lock asked for first
    tvnt::IoUnloadDriver(fs);
}

// Without a file system on it a volume has nothing to lock and goes at once.
TEST_F(ControlUnmountTest, VolumeWithoutFileSystemGoesAtOnce) {
    TvVolumeHandle handle = CreateVolume();
    ASSERT_NE(handle, 0u);
    TvUnmountRequest request = {handle, 0};
    EXPECT_EQ(Control(IOCTL_TV_UNMOUNT, Bytes(request)).Status, STATUS_SUCCESS);
    EXPECT_TRUE(ListVolumes().empty());
    ASSERT_TRUE(WaitFor([] { return VolCount() == 0; }));
    EXPECT_EQ(Control(IOCTL_TV_QUERY_VOLUME, Bytes(handle), 144).Status, STATUS_INVALID_HANDLE);
}

} // namespace
