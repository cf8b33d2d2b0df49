/*
 * Presents a volume as a disk of the port driver by sending that driver internal control requests,
 * and follows the new disk until its partition volume can be used. Creation runs in a fixed order:
 * reference the volume, ask for the disk, keep the returned device in the volume, write or read
 * the partition table, wait for the partition volume, switch on the caches. The volume's own
 * address is the context in the create, resize and remove requests, which is how they name the
 * same disk. They all go to the one control device and fail while it is null.
 */
#include "volume/port_disk.h"

#include "device.h"
#include "disks/disk_queries.h"
#include "image/backend.h"
#include "image/image_file.h"
#include "ioctl.h"
#include "pool.h"
#include "pool_string.h"
#include "protocol/port_interface.h"
#include "random.h"
#include "volume/volume.h"
#include "volume/volume_thread.h"

PDEVICE_OBJECT VolPortControlDevice = nullptr;

namespace {

constexpr ULONG kLargestTransfer = 0x8000000; // 128 MiB
// Negative times count from now in units of 100 ns, so 600000000 units make 60 s; a positive value
// would be an absolute system time.
constexpr LONGLONG kArrivalWait = -600000000; // 60 s, relative
constexpr ULONG kReadyPolls = 600;
// Ten reads have nine pauses of 200 ms between them, so a disk that shows no partitions is watched
// for about 1.8 s.
constexpr ULONG kLayoutReads = 10;
constexpr LONGLONG kLayoutPause = -2000000; // 200 ms
constexpr LONGLONG kPollPause = -1000000;   // 100 ms
constexpr UCHAR kTypeIfs = 0x07;
constexpr ULONG kFreshEntries = 4;

// {AF9B60A0-1431-4F62-BC68-3311714A69AD} and {5808C8AA-7E8F-42E0-85D2-E1E90434CFB3}
constexpr GUID kLdmData = {0xAF9B60A0, 0x1431, 0x4F62, {0xBC, 0x68, 0x33, 0x11, 0x71, 0x4A, 0x69, 0xAD}};
constexpr GUID kLdmMetadata = {0x5808C8AA, 0x7E8F, 0x42E0, {0x85, 0xD2, 0xE2, 0xE9, 0x04, 0x34, 0xCF, 0xB3}};

// At DISPATCH_LEVEL or above a thread must not block, so the pause is skipped there and the
// caller's loop goes straight to its next try.
void Pause(LONGLONG relative) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        LARGE_INTEGER due;
        due.QuadPart = relative;
        KeDelayExecutionThread(KernelMode, FALSE, &due);
    }
}

// An internal request to tvport's control device; information other than expected fails.
NTSTATUS SendToPort(ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    if (VolPortControlDevice == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG_PTR returned = 0;
    NTSTATUS status =
        PxSendIoctl(VolPortControlDevice, PX_IOCTL_INTERNAL, code, input, inputLength, output, outputLength, &returned);
    // A request without an output buffer passes a length of 0, so it must also report 0 returned
    // bytes to count as a success.
    if (NT_SUCCESS(status) && returned != outputLength) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    return status;
}

ULONG DiskFlags(ULONG mountFlags) {
    ULONG flags = 0;
    if (mountFlags & TV_MOUNT_PORT_HIDDEN)
        flags |= TVPORT_CREATE_HIDDEN;
    if (mountFlags & TV_MOUNT_REMOVABLE)
        flags |= TVPORT_CREATE_REMOVABLE;
    if (mountFlags & TV_MOUNT_PORT_SILENT)
        flags |= TVPORT_CREATE_SILENT_INSTALL;
    if (mountFlags & TV_MOUNT_PORT_SURPRISE_REMOVAL)
        flags |= TVPORT_CREATE_SURPRISE_REMOVAL_OK;
    if (mountFlags & TV_MOUNT_FRESH_LAYOUT)
        flags |= 0x20;
    if (mountFlags & TV_MOUNT_MEMORY)
        flags |= TVPORT_CREATE_QUEUED_IO;
    return flags;
}

// The alignment of the device that holds the image file; 1 without one.
ULONG ImageAlignment(TvBackend *backend) {
    // In a device object this value is a mask, one less than the alignment in bytes: 1 stands for
    // 2-byte and 3 for 4-byte alignment. The file and the device both come referenced, and each
    // reference is dropped once the mask has been read.
    ULONG alignment = 1;
    PFILE_OBJECT file = ImgReferenceImageFile(backend);
    if (file != nullptr) {
        PDEVICE_OBJECT device = PxGetTopDeviceOfFile(file);
        if (device != nullptr) {
            alignment = device->AlignmentRequirement;
            ObfDereferenceObject(device);
        }
        ObfDereferenceObject(file);
    }
    return alignment;
}

NTSTATUS AskForDisk(TvVolume *volume, ULONG mountFlags) {
    TvBackend *backend = volume->backend;
    const ULONGLONG size = StoreGetSize(backend->store);
    TvPortCreateDiskRequest request = {};
    request.CreationFlags = DiskFlags(mountFlags);
    // The callbacks take this same context type, so the volume must stay referenced for as long as
    // the port driver can call them.
    request.Context = reinterpret_cast<TvPortVolumeContext>(volume);
    request.DiskSize = size;
    request.SectorSize = StoreGetSectorSize(backend->store);
    request.AlignmentRequirement = ImageAlignment(backend);
    // The cast loses nothing, because it is reached only for sizes below 128 MiB. A 10 MiB disk
    // gets 10485760, a 1 GiB disk gets the full 0x8000000.
    request.MaximumTransfer = size < kLargestTransfer ? (ULONG)size : kLargestTransfer;
    // The geometry is copied as raw bytes between two separately declared types; a size mismatch
    // stops the build here instead of garbling the request.
    static_assert(sizeof(request.Geometry) == sizeof(volume->geometry));
    RtlCopyMemory(&request.Geometry, &volume->geometry, sizeof(request.Geometry));
    TvPortDiskHandle handle = 0;
    NTSTATUS status = SendToPort(IOCTL_TVPORT_CREATE_DISK, &request, sizeof(request), &handle, sizeof(handle));
    // A zero handle would leave the volume without a device, and the bring-up that follows sends
    // its requests to that device.
    if (NT_SUCCESS(status) && handle == 0) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status)) {
        volume->device = reinterpret_cast<PDEVICE_OBJECT>(handle);
    }
    return status;
}

// One MBR partition from the second sector to the end, and three empty entries.
NTSTATUS WriteFreshLayout(TvVolume *volume) {
    // The structure declares a single entry, so the size is counted from the offset of the array:
    // 48 + 4 * 144 = 624 bytes.
    const ULONG size =
        offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) + kFreshEntries * (ULONG)sizeof(PARTITION_INFORMATION_EX);
    auto *layout = static_cast<PDRIVE_LAYOUT_INFORMATION_EX>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
    if (layout == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const ULONGLONG sector = StoreGetSectorSize(volume->backend->store);
    layout->PartitionStyle = PARTITION_STYLE_MBR;
    layout->PartitionCount = kFreshEntries;
    // Windows tells MBR disks apart by this signature, and two disks with the same one collide, so
    // each fresh disk draws its own at random.
    layout->Mbr.Signature = PxRandom32();
    for (ULONG i = 0; i < kFreshEntries; i++) {
        PARTITION_INFORMATION_EX &entry = layout->PartitionEntry[i];
        entry.PartitionStyle = PARTITION_STYLE_MBR;
        entry.PartitionNumber = i + 1;
        entry.RewritePartition = TRUE;
    }
    PARTITION_INFORMATION_EX &first = layout->PartitionEntry[0];
    // Sector 0 holds the partition table itself. On a 100 MiB disk with 512-byte sectors the
    // partition starts at 512 and is 104857600 - 512 = 104857088 bytes long.
    first.StartingOffset.QuadPart = (LONGLONG)sector;
    first.PartitionLength.QuadPart = (LONGLONG)(StoreGetSize(volume->backend->store) - sector);
    first.Mbr.PartitionType = kTypeIfs;
    first.Mbr.RecognizedPartition = TRUE;
    NTSTATUS status = PxSendIoctl(volume->device, 0, IOCTL_DISK_SET_DRIVE_LAYOUT_EX, layout, size, nullptr, 0, nullptr);
    PxFree(layout);
    return status;
}

// The style is tested before the type because the Mbr and Gpt members share a union; under the
// wrong style the bytes mean something else.
bool IsDynamicPartition(const PARTITION_INFORMATION_EX &entry) {
    if (entry.PartitionStyle == PARTITION_STYLE_MBR) {
        return entry.Mbr.PartitionType == DISK_DYNAMIC_PARTITION_TYPE;
    }
    return entry.PartitionStyle == PARTITION_STYLE_GPT &&
           (RtlEqualMemory(&entry.Gpt.PartitionType, &kLdmData, sizeof(GUID)) ||
            RtlEqualMemory(&entry.Gpt.PartitionType, &kLdmMetadata, sizeof(GUID)));
}

// An MBR layout also lists its unused slots, so PartitionCount alone says too little: a table with
// one partition can report 4 entries, of which only one passes this test.
bool IsPartition(const PARTITION_INFORMATION_EX &entry) {
    return entry.PartitionLength.QuadPart != 0 &&
           (entry.PartitionStyle != PARTITION_STYLE_MBR || entry.Mbr.PartitionType != 0);
}

// The disk's own table: a disk without partitions, or with dynamic ones, has no partition
// volume the system will announce.
NTSTATUS ShouldWaitForVolume(PDEVICE_OBJECT disk, bool *wait) {
    *wait = false;
    // Only an empty table is read again, since the partitions of a new disk may not be known yet;
    // a failed read ends the loop at once. If all reads stay empty the result is success with no
    // wait.
    for (ULONG attempt = 0; attempt < kLayoutReads; attempt++) {
        if (attempt != 0) {
            Pause(kLayoutPause);
        }
        PDRIVE_LAYOUT_INFORMATION_EX layout = nullptr;
        NTSTATUS status = DiskGetDriveLayout(disk, &layout);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        ULONG partitions = 0;
        bool dynamic = false;
        for (ULONG i = 0; i < layout->PartitionCount; i++) {
            if (IsPartition(layout->PartitionEntry[i])) {
                partitions++;
                // One dynamic partition decides for the whole disk: with two partitions, one of
                // them dynamic, the caller is told not to wait.
                dynamic = dynamic || IsDynamicPartition(layout->PartitionEntry[i]);
            }
        }
        PxFree(layout);
        if (partitions != 0) {
            *wait = !dynamic;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS EnableCaches(PDEVICE_OBJECT disk) {
    DISK_CACHE_INFORMATION cache = {};
    cache.ReadCacheEnabled = TRUE;
    cache.WriteCacheEnabled = TRUE;
    return PxSendIoctl(disk, 0, IOCTL_DISK_SET_CACHE_INFORMATION, &cache, sizeof(cache), nullptr, 0, nullptr);
}

// The disk is there: lay it out, wait for its volume, set its caches.
NTSTATUS BringUpDisk(TvVolume *volume, ULONG mountFlags) {
    NTSTATUS status;
    if ((mountFlags & TV_MOUNT_FRESH_LAYOUT) != 0) {
        status = WriteFreshLayout(volume);
        if (NT_SUCCESS(status)) {
            // The table just written is known to hold a partition, so this path waits without
            // reading the layout back.
            status = VolPortWaitDiskArrival(volume->device);
        }
    } else {
        bool wait = false;
        status = ShouldWaitForVolume(volume->device, &wait);
        if (NT_SUCCESS(status) && wait) {
            status = VolPortWaitDiskArrival(volume->device);
        }
    }
    if (NT_SUCCESS(status) && (VolState(volume) & TV_STATE_MEMORY) != 0) {
        status = EnableCaches(volume->device);
    }
    return status;
}

} // namespace

NTSTATUS VolPortCreateDisk(TvVolume *volume, ULONG mountFlags) {
    // This is the port driver's reference. It outlives a successful call, and here it is given
    // back only when the request for the disk fails, after the removal has run.
    if (!VolTryReference(volume)) {
        return STATUS_DEVICE_DOES_NOT_EXIST;
    }
    NTSTATUS status = AskForDisk(volume, mountFlags);
    if (!NT_SUCCESS(status)) {
        // A disk that failed after tvport made it may still have a call of ours running:
        // its removal waits for that, and finds nothing when no disk was made.
        VolPortRemoveDisk(volume);
        volume->device = nullptr;
        VolRelease(volume);
        return status;
    }
    status = BringUpDisk(volume, mountFlags);
    if (!NT_SUCCESS(status)) {
        VolDeleteDevice(volume); // a failure leaves the disk to the unwinding's second try
    }
    return status;
}

NTSTATUS VolPortRemoveDisk(TvVolume *volume) {
    // The request relies on the context and not on volume->device, so it also works when creation
    // failed before the device was stored.
    TvPortRemoveDiskRequest request = {0, reinterpret_cast<TvPortVolumeContext>(volume)};
    return SendToPort(IOCTL_TVPORT_REMOVE_DISK, &request, sizeof(request), nullptr, 0);
}

NTSTATUS VolPortResizeDisk(TvVolume *volume, ULONGLONG size) {
    TvPortResizeDiskRequest request = {};
    request.Context = reinterpret_cast<TvPortVolumeContext>(volume);
    request.DiskSize = size;
    // Only the size comes from the caller as an argument, so volume->geometry must already hold
    // the new values when this is called.
    RtlCopyMemory(&request.Geometry, &volume->geometry, sizeof(request.Geometry));
    return SendToPort(IOCTL_TVPORT_RESIZE_DISK, &request, sizeof(request), nullptr, 0);
}

NTSTATUS VolPortWaitDiskArrival(PDEVICE_OBJECT disk) {
    STORAGE_DEVICE_NUMBER number = {};
    NTSTATUS status = DiskGetDeviceNumber(disk, &number);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The wait record lives on this stack while the notification callback holds its address, so
    // the function must not return before the callback is unregistered.
    DiskArrivalWait wait = {};
    wait.diskNumber = number.DeviceNumber;
    wait.partitionNumber = DISK_ANY;
    wait.deviceType = number.DeviceType;
    wait.status = STATUS_PENDING;
    KeInitializeEvent(&wait.arrived, NotificationEvent, FALSE);
    PVOID entry = nullptr;
    // Including the interfaces that already exist closes the gap in which the volume arrives
    // before the registration; it is then reported as well.
    status = IoRegisterPlugPlayNotification(
        EventCategoryDeviceInterfaceChange, PNPNOTIFY_DEVICE_INTERFACE_INCLUDE_EXISTING_INTERFACES,
        const_cast<GUID *>(&GUID_DEVINTERFACE_VOLUME), PxGetDriverObject(), DiskVolumeArrivalCallback, &wait, &entry);
    if (NT_SUCCESS(status)) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = kArrivalWait;
        status = KeWaitForSingleObject(&wait.arrived, Executive, KernelMode, FALSE, &timeout);
        // This variant returns only when no callback is running any more, so the record can be
        // read and cleaned up below without a race.
        IoUnregisterPlugPlayNotificationEx(entry);
    }
    if (wait.volume != nullptr) {
        ObfDereferenceObject(wait.volume);
    }
    PxFreeString(&wait.linkName);
    // The comparison is with STATUS_SUCCESS itself because STATUS_TIMEOUT is 0x102, which
    // NT_SUCCESS would accept.
    if (status != STATUS_SUCCESS || !NT_SUCCESS(wait.status)) {
        return STATUS_DEVICE_NOT_READY;
    }
    PDEVICE_OBJECT volume = nullptr;
    // The volume is looked up afresh by disk number; one that has gone again since its arrival
    // counts as not ready.
    status = DiskFindPartitionVolume(number.DeviceNumber, DISK_ANY, number.DeviceType, &volume, nullptr);
    if (status == STATUS_NOT_FOUND) {
        return STATUS_DEVICE_NOT_READY;
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = STATUS_DEVICE_NOT_READY;
    for (ULONG poll = 0; poll < kReadyPolls; poll++) {
        if (poll != 0) {
            Pause(kPollPause);
        }
        if (DiskIsVolumeIoCapable(volume)) {
            status = STATUS_SUCCESS;
            break;
        }
    }
    ObfDereferenceObject(volume);
    return status;
}
