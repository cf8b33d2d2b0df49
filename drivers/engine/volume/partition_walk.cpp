/*
 * Finds the volumes that lie on a port disk and hands each to a callback. The walk reads the
 * disk's device number, takes the list of volume devices and tests each against that number. For a
 * match it gathers the name, first mount-point link and position, which are lent to the callback
 * and freed when it returns. Foreign devices are passed over, while a real failure ends the walk.
 */
#include "volume/partition_walk.h"

#include "disks/mount_requests.h"
#include "ioctl.h"
#include "object_name.h"
#include "pool_string.h"
#include "volume/volume.h"

namespace {

// In bytes, the longest even length that still leaves room for one more WCHAR in a USHORT: 65532 +
// 2 = 65534, whereas 65534 + 2 would wrap to 0.
constexpr USHORT kLongestLink = 0xFFFC;

// Devices that are not this disk's volumes, or cannot say: passed over.
bool NotThisDisk(NTSTATUS status) {
    return status == STATUS_NO_MATCH || status == STATUS_BAD_DEVICE_TYPE || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_NO_MEDIA_IN_DEVICE;
}

// The first mount point the mount manager reports for the device (null when none).
NTSTATUS FirstLink(PCUNICODE_STRING name, PUNICODE_STRING *link) {
    *link = nullptr;
    PMOUNTMGR_MOUNT_POINTS answer = nullptr;
    if (!NT_SUCCESS(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, name, nullptr, 0, &answer))) {
        return STATUS_SUCCESS; // a volume the manager does not know has no link
    }
    UNICODE_STRING view = {};
    NTSTATUS status = STATUS_SUCCESS;
    if (DiskMountMgrPointLink(answer, 0, &view)) {
        // Copied before the answer is freed, so the link does not depend on that buffer.
        status = view.Length > kLongestLink ? STATUS_INVALID_PARAMETER : PxDupUnicodeString(link, &view);
    }
    PxFree(answer);
    return status;
}

NTSTATUS Summarize(PDEVICE_OBJECT device, UCHAR dynamic, ULONG *volumeNumber, DiskPartitionSummary *summary) {
    *volumeNumber = 0;
    // A basic volume keeps number 0 and is described by its partition; a dynamic one gets its
    // number and length from two queries, with the other positions set to 0.
    if (!dynamic) {
        return DiskGetPartitionInfo(device, summary);
    }
    DiskDynamicVolumeInfo *info = nullptr;
    NTSTATUS status = DiskQueryVolumeNumber(device, &info);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *volumeNumber = info->volumeNumber;
    PxFree(info);
    GET_LENGTH_INFORMATION length = {};
    ULONG_PTR returned = 0;
    status = PxSendIoctl(device, 0, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length), &returned);
    if (NT_SUCCESS(status)) {
        *summary = {0, length.Length.QuadPart, 0, DISK_DYNAMIC_PARTITION_TYPE};
    }
    return status;
}

NTSTATUS VisitVolume(TvVolume *volume, PDEVICE_OBJECT device, ULONG diskNumber, VolPartitionCallback callback,
                     PVOID context) {
    UCHAR dynamic = FALSE;
    NTSTATUS status = DiskIsDynamicVolume(device, &dynamic);
    if (NT_SUCCESS(status)) {
        status = DiskCheckVolume(device, FILE_DEVICE_DISK, diskNumber, DISK_ANY);
    }
    // Any other failure counts only for a disk device. STATUS_UNSUCCESSFUL from a CD-ROM device is
    // passed over, but from a FILE_DEVICE_DISK device it ends the walk.
    if (NotThisDisk(status) || (!NT_SUCCESS(status) && device->DeviceType != FILE_DEVICE_DISK)) {
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PUNICODE_STRING name = nullptr;
    PUNICODE_STRING link = nullptr;
    DiskPartitionSummary summary = {};
    ULONG volumeNumber = 0;
    status = PxGetObjectName(device, &name);
    if (NT_SUCCESS(status)) {
        status = FirstLink(name, &link);
    }
    if (NT_SUCCESS(status)) {
        status = Summarize(device, dynamic, &volumeNumber, &summary);
    }
    if (NT_SUCCESS(status)) {
        status = callback(volume, context, diskNumber, volumeNumber, device, name, link, &summary);
    }
    // Reached on failures too, when either string may still be null.
    PxFreeString(&link);
    PxFreeString(&name);
    return status;
}

} // namespace

NTSTATUS VolForEachDiskVolume(TvVolume *volume, VolPartitionCallback callback, PVOID context) {
    if (volume == nullptr || callback == nullptr || volume->device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    STORAGE_DEVICE_NUMBER number = {};
    NTSTATUS status = DiskGetDeviceNumber(volume->device, &number);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT *devices = nullptr;
    ULONG count = 0;
    status = DiskRegisterVolumeArrival(&devices, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stops at the first failure: if the second of three devices fails, the third is not visited,
    // yet the list is still released and that status returned. An empty list gives success.
    for (ULONG i = 0; i < count && NT_SUCCESS(status); i++) {
        status = VisitVolume(volume, devices[i], number.DeviceNumber, callback, context);
    }
    DiskReleaseVolumeList(devices, count);
    return status;
}
