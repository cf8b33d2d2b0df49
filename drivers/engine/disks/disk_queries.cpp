/*
 * Turns device controls sent to a disk's or volume's stack into checked answers and, on top of
 * them, finds the volume that lies on a given disk and partition. Requests go through Ask, and
 * answers of variable length are asked for again with a larger buffer when the first was too
 * small. Locate settles first whether a volume is basic or dynamic, since the two are placed by
 * different queries, and fills a VolumePlace that CheckVolume compares with the wanted numbers.
 * DiskFindPartitionVolume runs that check over the listed volumes until one matches or fails in a
 * way Skipped does not excuse. The code keeps no state between calls.
 */
#include "disks/disk_queries.h"

#include "ioctl.h"
#include "object_name.h"
#include "pool.h"
#include "pool_string.h"

namespace {

// Doubling from 768 under the limit below gives eleven sizes, the last 786432 bytes. A table of
// 128 entries of 144 bytes behind the 48-byte header needs 18480 bytes and fits at the sixth,
// 24576.
constexpr ULONG kFirstLayoutSize = 768;
constexpr ULONG kLargestLayout = 1u << 20; // far beyond any table of 128 GPT entries
constexpr ULONG kLayoutHeader = offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
constexpr ULONG kExtentsHeader = offsetof(VOLUME_DISK_EXTENTS, Extents);

// One device control to the top of device's stack: its status and the byte count reported,
// also with a warning such as STATUS_BUFFER_OVERFLOW.
NTSTATUS Ask(PDEVICE_OBJECT device, ULONG code, PVOID output, ULONG outputLength, ULONG_PTR *returned) {
    *returned = 0;
    return PxSendIoctl(device, 0, code, nullptr, 0, output, outputLength, returned);
}

// Drivers differ in how they say that the output buffer is too small, so all four statuses count
// as a request for more room.
bool IsSizeAnswer(NTSTATUS status) {
    return status == STATUS_INFO_LENGTH_MISMATCH || status == STATUS_BUFFER_OVERFLOW ||
           status == STATUS_BUFFER_TOO_SMALL || status == STATUS_INVALID_BUFFER_SIZE;
}

// Paged pool: the block may be touched only where page faults are allowed.
PVOID NewBuffer(SIZE_T size) {
    return PxAllocHook(size, PX_TAG_COPY, PagedPool);
}

// Compares the first four characters (8 bytes) only, because the manager's name is a fixed array
// padded behind its text and not a terminated string.
bool NamesDynamicManager(const VOLUME_NUMBER &number) {
    static const WCHAR kDmio[4] = {u'D', u'M', u'I', u'O'};
    return RtlEqualMemory(number.VolumeManagerName, kDmio, sizeof(kDmio));
}

bool NamedAsDynamic(PCUNICODE_STRING name) {
    UNICODE_STRING prefix;
    RtlInitUnicodeString(&prefix, u"\\Device\\HarddiskDmVolumes\\PhysicalDmVolumes\\");
    return RtlPrefixUnicodeString(&prefix, name, TRUE) != FALSE;
}

// Where a volume lies on wantedDisk (DISK_ANY: its first disk).
struct VolumePlace {
    BOOLEAN dynamic;
    ULONG diskNumber;
    ULONG partition; // the partition number, or the dynamic volume's number
    LONGLONG offset; // dynamic volumes only: the extent on that disk
    LONGLONG length;
};

// Places a dynamic volume by its volume number and one extent. With extents on disks 2 and 5, a
// search for disk 5 records disk 2 first, then replaces it with disk 5 and stops. A search for
// disk 7 ends with disk 2 recorded, which CheckVolume then refuses.
NTSTATUS LocateDynamic(PDEVICE_OBJECT volume, ULONG wantedDisk, VolumePlace *place) {
    DiskDynamicVolumeInfo *info = nullptr;
    NTSTATUS status = DiskQueryVolumeNumber(volume, &info);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    place->dynamic = TRUE;
    place->partition = info->volumeNumber;
    place->diskNumber = DISK_ANY - 1; // no disk at all matches a volume without extents
    for (ULONG i = 0; i < info->extentCount; i++) {
        const DISK_EXTENT &extent = info->extents[i];
        // The first extent is recorded whatever its disk, so that DISK_ANY, which no extent's disk
        // number is expected to equal, still yields a place.
        if (i == 0 || extent.DiskNumber == wantedDisk) {
            place->diskNumber = extent.DiskNumber;
            place->offset = extent.StartingOffset.QuadPart;
            place->length = extent.ExtentLength.QuadPart;
        }
        if (extent.DiskNumber == wantedDisk) {
            break;
        }
    }
    PxFree(info);
    return STATUS_SUCCESS;
}

// Fills place for either kind of volume. Offset and length stay 0 for a basic one; a caller that
// needs them asks DiskGetPartitionInfo, as DiskFindPartitionVolume does.
NTSTATUS Locate(PDEVICE_OBJECT volume, ULONG wantedDisk, VolumePlace *place) {
    *place = {};
    UCHAR dynamic = FALSE;
    NTSTATUS status = DiskIsDynamicVolume(volume, &dynamic);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (dynamic) {
        return LocateDynamic(volume, wantedDisk, place);
    }
    STORAGE_DEVICE_NUMBER number = {};
    status = DiskGetDeviceNumber(volume, &number);
    if (status == STATUS_WRONG_VOLUME) {
        return LocateDynamic(volume, wantedDisk, place);
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    place->partition = number.PartitionNumber;
    place->diskNumber = number.DeviceNumber;
    // A device that cannot be partitioned reports 0xFFFFFFFF as its partition number and keeps the
    // device number just read. For a real partition the disk number is taken from the volume's
    // first extent instead, and the device number stays only when there are no extents.
    if (number.PartitionNumber != DISK_ANY) {
        VOLUME_DISK_EXTENTS *extents = nullptr;
        status = DiskGetVolumeExtents(volume, &extents);
        if (status == STATUS_WRONG_VOLUME) {
            return LocateDynamic(volume, wantedDisk, place);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        if (extents->NumberOfDiskExtents != 0) {
            place->diskNumber = extents->Extents[0].DiskNumber;
        }
        PxFree(extents);
    }
    return STATUS_SUCCESS;
}

bool Matches(ULONG wanted, ULONG actual) {
    return wanted == DISK_ANY || wanted == actual;
}

// Tells a volume that lies elsewhere (STATUS_NO_MATCH) from one that could not be asked (the
// query's own failure), so that a search can pass over the first and stop at the second. On a
// match, place holds what Locate found.
NTSTATUS CheckVolume(PDEVICE_OBJECT volume, ULONG deviceType, ULONG diskNumber, ULONG partitionNumber,
                     VolumePlace *place) {
    NTSTATUS status = Locate(volume, diskNumber, place);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return Matches(deviceType, volume->DeviceType) && Matches(diskNumber, place->diskNumber) &&
                   Matches(partitionNumber, place->partition)
               ? STATUS_SUCCESS
               : STATUS_NO_MATCH;
}

// The volumes a search passes over: not a disk's, gone, or without media.
bool Skipped(NTSTATUS status) {
    // STATUS_BAD_DEVICE_TYPE is what DiskGetDeviceNumber answers for a floppy, so a floppy among
    // the volumes does not end a search. A status that is not listed here does.
    return status == STATUS_NO_MATCH || status == STATUS_BAD_DEVICE_TYPE || status == STATUS_NO_SUCH_DEVICE ||
           status == STATUS_NO_MEDIA_IN_DEVICE || status == STATUS_NOT_FOUND;
}

} // namespace

// Gets the layout by trial: ask, free the buffer if the answer did not fit, double the size and
// ask again. The caller owns the block and must free it; on failure layout is null.
NTSTATUS DiskGetDriveLayout(PDEVICE_OBJECT disk, PDRIVE_LAYOUT_INFORMATION_EX *layout) {
    if (disk == nullptr || layout == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *layout = nullptr;
    for (ULONG size = kFirstLayoutSize; size <= kLargestLayout; size *= 2) {
        PVOID buffer = NewBuffer(size);
        if (buffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        ULONG_PTR returned = 0;
        NTSTATUS status = Ask(disk, IOCTL_DISK_GET_DRIVE_LAYOUT_EX, buffer, size, &returned);
        if (status == STATUS_SUCCESS) {
            *layout = static_cast<PDRIVE_LAYOUT_INFORMATION_EX>(buffer);
            return STATUS_SUCCESS;
        }
        // Freed before the status is judged, so that neither the next turn nor a return below
        // still holds the buffer.
        PxFree(buffer);
        // An overflow normally delivers at least the fixed header. One that reports less is taken
        // as a device failure at once, without trying the larger sizes.
        if (status == STATUS_BUFFER_OVERFLOW && returned < kLayoutHeader) {
            return STATUS_IO_DEVICE_ERROR;
        }
        // A size answer, or a success that is not plain, asks for a larger buffer.
        if (!IsSizeAnswer(status) && !NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_BUFFER_TOO_SMALL;
}

// The summary is written only after the query succeeded; on failure the caller's copy stays as it
// was.
NTSTATUS DiskGetPartitionInfo(PDEVICE_OBJECT device, DiskPartitionSummary *summary) {
    if (device == nullptr || summary == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PARTITION_INFORMATION_EX info = {};
    ULONG_PTR returned = 0;
    NTSTATUS status = Ask(device, IOCTL_DISK_GET_PARTITION_INFO_EX, &info, sizeof(info), &returned);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *summary = {};
    summary->startingOffset = info.StartingOffset.QuadPart;
    summary->length = info.PartitionLength.QuadPart;
    // The style tells which member of the union is valid. For any other style the Mbr fields would
    // be bytes of something else, so boot indicator and type keep their zeros.
    if (info.PartitionStyle == PARTITION_STYLE_MBR) {
        summary->bootIndicator = info.Mbr.BootIndicator;
        summary->partitionType = info.Mbr.PartitionType;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DiskGetDeviceNumber(PDEVICE_OBJECT device, STORAGE_DEVICE_NUMBER *number) {
    if (device == nullptr || number == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Decided from the device object alone, before any request reaches the drive.
    if ((device->Characteristics & FILE_FLOPPY_DISKETTE) != 0) {
        return STATUS_BAD_DEVICE_TYPE;
    }
    STORAGE_DEVICE_NUMBER answer = {};
    ULONG_PTR returned = 0;
    NTSTATUS status = Ask(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, &answer, sizeof(answer), &returned);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The answer starts zeroed, so a short one accepted as it came could pass for disk 0,
    // partition 0.
    if (returned != sizeof(answer)) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    *number = answer;
    return STATUS_SUCCESS;
}

// Asks first with room for one extent on the stack, enough for a volume that lies in one piece,
// and goes to the pool for the final size only. The caller owns the block returned.
NTSTATUS DiskGetVolumeExtents(PDEVICE_OBJECT volume, VOLUME_DISK_EXTENTS **extents) {
    if (volume == nullptr || extents == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *extents = nullptr;
    VOLUME_DISK_EXTENTS one = {};
    ULONG_PTR returned = 0;
    NTSTATUS status = Ask(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, &one, sizeof(one), &returned);
    ULONG size = (ULONG)returned;
    PVOID buffer = nullptr;
    if (status == STATUS_SUCCESS) {
        if (returned == 0 || returned > sizeof(one) || (buffer = NewBuffer(returned)) == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // Only the bytes the driver reported are copied, into a block of just that size.
        RtlCopyMemory(buffer, &one, returned);
    } else if (status == STATUS_BUFFER_OVERFLOW) {
        // On overflow the driver has still filled in the number of extents. Three extents need 8 +
        // 3 * 24 = 80 bytes, more than the 32 of the first try. The sum is made in 64 bits so that
        // a huge count cannot wrap to a small size, and is then capped at kLargestLayout.
        const ULONGLONG wanted = kExtentsHeader + (ULONGLONG)sizeof(DISK_EXTENT) * one.NumberOfDiskExtents;
        if (wanted > size) {
            size = wanted > kLargestLayout ? kLargestLayout : (ULONG)wanted;
        }
        buffer = NewBuffer(size);
        if (buffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // There is no third try: if the volume gained extents since the first request, the
        // overflow goes back to the caller.
        status = Ask(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, buffer, size, &returned);
        if (!NT_SUCCESS(status)) {
            PxFree(buffer);
            return status;
        }
    } else {
        return status;
    }
    *extents = static_cast<VOLUME_DISK_EXTENTS *>(buffer);
    return STATUS_SUCCESS;
}

// Asks in three ways, the most direct first, because not every volume driver answers every
// request: the volume itself, then the name of its manager, then the path of its device object.
// Only when even the name cannot be read is the volume unrecognized.
NTSTATUS DiskIsDynamicVolume(PDEVICE_OBJECT volume, UCHAR *dynamic) {
    if (volume == nullptr || dynamic == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    UCHAR answer = FALSE;
    ULONG_PTR returned = 0;
    if (NT_SUCCESS(Ask(volume, IOCTL_VOLUME_IS_DYNAMIC, &answer, sizeof(answer), &returned))) {
        *dynamic = answer != FALSE;
        return STATUS_SUCCESS;
    }
    VOLUME_NUMBER number = {};
    if (NT_SUCCESS(Ask(volume, IOCTL_VOLUME_QUERY_VOLUME_NUMBER, &number, sizeof(number), &returned))) {
        *dynamic = NamesDynamicManager(number);
        return STATUS_SUCCESS;
    }
    PUNICODE_STRING name = nullptr;
    if (!NT_SUCCESS(PxGetObjectName(volume, &name))) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    *dynamic = NamedAsDynamic(name);
    PxFreeString(&name);
    return STATUS_SUCCESS;
}

// Joins two answers, the volume's number and its extents, into one block the caller frees. The
// kind is checked first, so a basic volume gets STATUS_WRONG_VOLUME and not the number another
// manager gave it.
NTSTATUS DiskQueryVolumeNumber(PDEVICE_OBJECT volume, DiskDynamicVolumeInfo **info) {
    if (volume == nullptr || info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *info = nullptr;
    UCHAR dynamic = FALSE;
    NTSTATUS status = DiskIsDynamicVolume(volume, &dynamic);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!dynamic) {
        return STATUS_WRONG_VOLUME;
    }
    VOLUME_NUMBER number = {};
    ULONG_PTR returned = 0;
    status = Ask(volume, IOCTL_VOLUME_QUERY_VOLUME_NUMBER, &number, sizeof(number), &returned);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    VOLUME_DISK_EXTENTS *extents = nullptr;
    status = DiskGetVolumeExtents(volume, &extents);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG count = extents->NumberOfDiskExtents;
    // The type declares one extent, so room for at least one is kept even when count is 0; the
    // block is then never smaller than that array.
    const SIZE_T size = offsetof(DiskDynamicVolumeInfo, extents) + sizeof(DISK_EXTENT) * (count != 0 ? count : 1);
    auto *result = static_cast<DiskDynamicVolumeInfo *>(NewBuffer(size));
    if (result == nullptr) {
        PxFree(extents);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    result->deviceType = volume->DeviceType;
    result->volumeNumber = number.VolumeNumber;
    result->extentCount = count;
    RtlCopyMemory(result->extents, extents->Extents, sizeof(DISK_EXTENT) * count);
    PxFree(extents);
    *info = result;
    return STATUS_SUCCESS;
}

// Only the status counts; the request carries no data. A failure for any reason, or a null volume,
// reads as not ready.
BOOLEAN DiskIsVolumeIoCapable(PDEVICE_OBJECT volume) {
    ULONG_PTR returned = 0;
    return volume != nullptr && NT_SUCCESS(Ask(volume, IOCTL_VOLUME_IS_IO_CAPABLE, nullptr, 0, &returned));
}

NTSTATUS DiskVolumeOnline(PDEVICE_OBJECT volume) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG_PTR returned = 0;
    return Ask(volume, IOCTL_VOLUME_ONLINE, nullptr, 0, &returned);
}

NTSTATUS DiskCheckVolume(PDEVICE_OBJECT volume, ULONG deviceType, ULONG diskNumber, ULONG partitionNumber) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The place is needed only for the comparison; the caller gets the verdict alone.
    VolumePlace place;
    return CheckVolume(volume, deviceType, diskNumber, partitionNumber, &place);
}

NTSTATUS DiskFindPartitionVolume(ULONG diskNumber, ULONG partitionNumber, ULONG deviceType, PDEVICE_OBJECT *volume,
                                 DiskPartitionSummary *summary) {
    if (volume == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *volume = nullptr;
    PDEVICE_OBJECT *devices = nullptr;
    ULONG count = 0;
    NTSTATUS status = DiskRegisterVolumeArrival(&devices, &count);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Stays the answer when the list is empty or every volume in it is passed over.
    status = STATUS_NOT_FOUND;
    for (ULONG i = 0; i < count; i++) {
        VolumePlace place;
        NTSTATUS check = CheckVolume(devices[i], deviceType, diskNumber, partitionNumber, &place);
        if (Skipped(check)) {
            continue;
        }
        status = check;
        if (!NT_SUCCESS(check)) {
            break;
        }
        // A dynamic volume's place is already known from its extent on the wanted disk. A basic
        // one is asked for its partition, and if that fails the search ends with that failure and
        // no volume.
        if (summary != nullptr && place.dynamic) {
            *summary = {place.offset, place.length, 0, DISK_DYNAMIC_PARTITION_TYPE};
        } else if (summary != nullptr) {
            status = DiskGetPartitionInfo(devices[i], summary);
        }
        if (NT_SUCCESS(status)) {
            // The caller's own reference must be taken before DiskReleaseVolumeList gives up the
            // list's, or the device could go away in between.
            ObfReferenceObject(devices[i]);
            *volume = devices[i];
        }
        break;
    }
    DiskReleaseVolumeList(devices, count);
    return status;
}
