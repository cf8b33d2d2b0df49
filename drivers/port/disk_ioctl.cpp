/*
 * Answers device controls sent to a disk. BusPdoDeviceControl holds the disk's remove lock while
 * Answer picks the reply by control code, and completes the IRP afterwards. Replies are written
 * through a Reply wrapped around the IRP's system buffer, which holds the input too, so
 * QueryProperty copies its input out before anything is written. Geometry, size and address come
 * from the disk's record, while trim, discard support and link notices involve the engine.
 */
#include "disk_ioctl.h"

#include <nt/mountdev.h>

#include "disk_table.h"
#include "dispatch.h"
#include "reply_record.h"

namespace {

constexpr ULONG IoctlMountdevStableGuidNeither = 0x66001B;

// Room is the caller's output length, or zero without a buffer. Information becomes the IRP's byte
// count if the request succeeds.
struct Reply {
    PVOID Buffer;
    ULONG Room;
    ULONG_PTR Information = 0;
};

// A reply of size bytes (the record's first ones) into a cleared buffer, or
// STATUS_BUFFER_TOO_SMALL.
template <typename R> NTSTATUS Put(Reply &reply, const R &record, ULONG size = 0) {
    // Zero stands for the whole record; GeometryEx passes a length to send just the front part.
    if (size == 0)
        size = PxReplySize(record);
    if (reply.Room < size)
        return STATUS_BUFFER_TOO_SMALL;
    // Clears all of Room, not just size bytes, so no input is left behind the reply. Input still
    // needed must have been copied out by now.
    RtlZeroMemory(reply.Buffer, reply.Room);
    RtlCopyMemory(reply.Buffer, PxReplyBytes(record), size);
    reply.Information = size;
    return STATUS_SUCCESS;
}

// Asks the engine each time, and counts a removed disk or a failed query as no support. Both
// MemoryStore and DiscardEnabled must be set. The granularity may be written even when the result
// is false, so callers use it only after true.
bool DiscardSupported(BusDiskRecord *disk, ULONGLONG *granularity) {
    if (BusDiskMarkedRemoved(disk))
        return false;
    TvPortDiskCapabilities capabilities = {};
    if (!NT_SUCCESS(BusAskEngine(disk, TVPORT_QUERY_CAPABILITIES, &capabilities)))
        return false;
    *granularity = capabilities.UnmapGranularity;
    return capabilities.MemoryStore != 0 && capabilities.DiscardEnabled != 0;
}

// A descriptor of its full size, or its Version and Size alone in a smaller buffer.
template <typename T> NTSTATUS Descriptor(Reply &reply, PxReplyRecord<T> &descriptor) {
    descriptor->Version = descriptor->Size = sizeof(T);
    if (reply.Room < sizeof(T)) {
        // A short buffer is a success, not an error: the caller reads Size from these 8 bytes and
        // asks again with enough room. QueryProperty has already made sure that the header fits.
        STORAGE_DESCRIPTOR_HEADER header = {sizeof(T), sizeof(T)};
        return Put(reply, header);
    }
    return Put(reply, descriptor);
}

NTSTATUS QueryProperty(BusDiskRecord *disk, PIRP irp, Reply &reply) {
    auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    if (parameters.InputBufferLength < sizeof(STORAGE_PROPERTY_QUERY))
        return STATUS_INVALID_BUFFER_SIZE;
    if (reply.Room < sizeof(STORAGE_DESCRIPTOR_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    STORAGE_PROPERTY_QUERY query;
    RtlCopyMemory(&query, reply.Buffer, sizeof(query));
    const BOOLEAN removable = (disk->DiskFlags & TVPORT_CREATE_REMOVABLE) != 0;
    ULONGLONG granularity = 0;
    switch (query.PropertyId) {
    case StorageDeviceProperty: {
        PxReplyRecord<STORAGE_DEVICE_DESCRIPTOR> device;
        device->RemovableMedia = removable;
        device->CommandQueueing = TRUE;
        return Descriptor(reply, device);
    }
    case StorageAdapterProperty: {
        PxReplyRecord<STORAGE_ADAPTER_DESCRIPTOR> adapter;
        adapter->MaximumTransferLength = disk->MaximumTransfer;
        adapter->MaximumPhysicalPages = disk->MaximumPhysicalPages;
        // A mask of 1 asks for transfer buffers on 2-byte boundaries.
        adapter->AlignmentMask = 1;
        adapter->AdapterUsesPio = adapter->AdapterScansDown = adapter->CommandQueueing = adapter->AcceleratedTransfer =
            TRUE;
        adapter->BusMajorVersion = 1;
        return Descriptor(reply, adapter);
    }
    case StorageAccessAlignmentProperty: {
        PxReplyRecord<STORAGE_ACCESS_ALIGNMENT_DESCRIPTOR> alignment;
        // Logical and physical sectors are given the same size, so file systems see no larger
        // physical sector to align their writes to.
        alignment->BytesPerCacheLine = alignment->BytesPerLogicalSector = alignment->BytesPerPhysicalSector =
            disk->SectorSize;
        return Descriptor(reply, alignment);
    }
    case StorageDeviceSeekPenaltyProperty: {
        PxReplyRecord<DEVICE_FLAG_DESCRIPTOR> penalty;
        return Descriptor(reply, penalty);
    }
    case StorageDeviceTrimProperty: {
        PxReplyRecord<DEVICE_FLAG_DESCRIPTOR> trim;
        trim->Flag = DiscardSupported(disk, &granularity);
        return Descriptor(reply, trim);
    }
    case StorageDeviceLBProvisioningProperty: {
        PxReplyRecord<DEVICE_LB_PROVISIONING_DESCRIPTOR> provisioning;
        if (DiscardSupported(disk, &granularity)) {
            // The flag and the granularity are set together; without discard support neither is
            // filled in.
            provisioning->Flags = 0x20; // UnmapGranularityAlignmentValid
            provisioning->OptimalUnmapGranularity = granularity;
        }
        return Descriptor(reply, provisioning);
    }
    case StorageDeviceAttributesProperty: {
        PxReplyRecord<STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR> attributes;
        attributes->Attributes = STORAGE_ATTRIBUTE_BLOCK_IO;
        return Descriptor(reply, attributes);
    }
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

NTSTATUS Trim(BusDiskRecord *disk, PIRP irp, Reply &reply) {
    const ULONG inputLength = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.InputBufferLength;
    // Trim is refused until the disk has its device number, the same condition as for
    // IOCTL_STORAGE_GET_DEVICE_NUMBER.
    if ((disk->StateFlags & BusDiskNumbered) == 0)
        return STATUS_INVALID_DEVICE_STATE;
    if (inputLength < sizeof(DEVICE_MANAGE_DATA_SET_ATTRIBUTES))
        return STATUS_BUFFER_TOO_SMALL;
    DEVICE_MANAGE_DATA_SET_ATTRIBUTES request;
    RtlCopyMemory(&request, reply.Buffer, sizeof(request));
    ULONGLONG granularity = 0;
    if (request.Action != DeviceDsmAction_Trim || !DiscardSupported(disk, &granularity))
        return STATUS_NOT_SUPPORTED;
    // Added in 64 bits so that the sum can't wrap: offset 0xFFFFFFF0 with length 0x20 gives
    // 0x100000010, which is beyond any input length, where 32 bits would give 0x10 and pass.
    const ULONGLONG end = (ULONGLONG)request.DataSetRangesOffset + request.DataSetRangesLength;
    if (request.DataSetRangesOffset == 0 || request.DataSetRangesLength < sizeof(DEVICE_DATA_SET_RANGE) ||
        end > inputLength)
        return STATUS_INVALID_PARAMETER;
    // Points straight into the system buffer, which stays valid until the IRP is completed; the
    // engine must not keep these pointers after the call. The count rounds down: a length of 40
    // bytes holds two 16-byte ranges and the last 8 bytes are ignored.
    TvPortTrimRanges ranges = {
        reinterpret_cast<const TvPortDataSetRange *>(static_cast<UCHAR *>(reply.Buffer) + request.DataSetRangesOffset),
        request.DataSetRangesLength / (ULONG)sizeof(DEVICE_DATA_SET_RANGE), 0};
    return BusQueryEngine(disk, TVPORT_EVENT_TRIM, reinterpret_cast<ULONG_PTR>(&ranges));
}

VOID LinkNotice(BusDiskRecord *disk) {
    if (BusDiskMarkedRemoved(disk))
        return;
    TvPortDiskIdentity identity = {};
    // The engine hears of a link change only for a removable disk that has a drive letter. Its
    // answer is dropped, so the sender of the notice gets success either way.
    if (NT_SUCCESS(BusAskEngine(disk, TVPORT_QUERY_IDENTITY, &identity)) && identity.HasLetters != 0 &&
        identity.Letter != 0 && (disk->DiskFlags & TVPORT_CREATE_REMOVABLE))
        BusQueryEngine(disk, TVPORT_EVENT_LINKS_CHANGED, 0);
}

NTSTATUS GeometryEx(BusDiskRecord *disk, Reply &reply) {
    // The reply grows in three steps with the room offered: 32 bytes for geometry and size, 56
    // with the partition part, 112 with the detection part. A buffer of 60 bytes therefore gets
    // 56.
    if (reply.Room < 32)
        return STATUS_BUFFER_TOO_SMALL;
    PxReplyRecord<DISK_GEOMETRY_EX_FULL> answer;
    RtlCopyMemory(&answer->Geometry, &disk->Geometry, sizeof(answer->Geometry));
    // Read once, so that DiskSize and the sector count below agree even if the disk is resized
    // meanwhile. With 1 GiB and 512-byte sectors, ExSectorsPerDrive is 2097152.
    const ULONGLONG size = BusDiskSize(disk);
    answer->DiskSize.QuadPart = (LONGLONG)size;
    ULONG length = 32;
    if (reply.Room >= 56) {
        answer->Partition.SizeOfPartitionInfo = sizeof(DISK_PARTITION_INFO);
        answer->Partition.PartitionStyle = PARTITION_STYLE_MBR;
        length = 56;
    }
    if (reply.Room >= 112) {
        answer->Detection.SizeOfDetectInfo = sizeof(DISK_DETECTION_INFO);
        answer->Detection.DetectionType = DetectExInt13;
        answer->Detection.ExInt13.ExCylinders = (ULONG)disk->Geometry.Cylinders;
        answer->Detection.ExInt13.ExHeads = 1;
        answer->Detection.ExInt13.ExSectorsPerTrack = disk->Geometry.SectorsPerTrack;
        answer->Detection.ExInt13.ExSectorsPerDrive = size / disk->SectorSize;
        answer->Detection.ExInt13.ExSectorSize = disk->SectorSize;
        length = 112;
    }
    return Put(reply, answer, length);
}

NTSTATUS Answer(BusDiskRecord *disk, PIRP irp, ULONG code, Reply &reply) {
    const ULONGLONG size = BusDiskSize(disk);
    const BOOLEAN removable = (disk->DiskFlags & TVPORT_CREATE_REMOVABLE) != 0;
    switch (code) {
    case IOCTL_SCSI_GET_ADDRESS:
        // Port, path and target are zero and the ordinal's low byte is the logical unit, so
        // ordinal 3 answers as 0, 0, 0, 3.
        return Put(reply, SCSI_ADDRESS{sizeof(SCSI_ADDRESS), 0, 0, 0, (UCHAR)disk->Ordinal});
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
        return Put(reply, disk->Geometry);
    case IOCTL_DISK_GET_DRIVE_GEOMETRY_EX:
        return GeometryEx(disk, reply);
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PxReplyRecord<PARTITION_INFORMATION_EX> info;
        // The disk presents itself as one partition as long as the whole disk.
        info->PartitionStyle = PARTITION_STYLE_MBR;
        info->PartitionLength.QuadPart = (LONGLONG)size;
        return Put(reply, info);
    }
    case IOCTL_DISK_GET_PARTITION_INFO: {
        PxReplyRecord<PARTITION_INFORMATION> info;
        info->PartitionLength.QuadPart = (LONGLONG)size;
        return Put(reply, info);
    }
    case IOCTL_DISK_GET_LENGTH_INFO:
        return Put(reply, GET_LENGTH_INFORMATION{{.QuadPart = (LONGLONG)size}});
    case IOCTL_STORAGE_GET_HOTPLUG_INFO:
        return Put(reply, STORAGE_HOTPLUG_INFO{sizeof(STORAGE_HOTPLUG_INFO), removable, TRUE, TRUE, TRUE});
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        if ((disk->StateFlags & BusDiskNumbered) == 0)
            return STATUS_INVALID_DEVICE_STATE;
        return Put(reply, STORAGE_DEVICE_NUMBER{disk->Device->DeviceType, disk->DeviceNumber, 0});
    case IOCTL_STORAGE_QUERY_PROPERTY:
        return QueryProperty(disk, irp, reply);
    case IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES:
        return Trim(disk, irp, reply);
    case IOCTL_MOUNTDEV_LINK_CREATED:
    case IOCTL_MOUNTDEV_LINK_DELETED:
        LinkNotice(disk);
        return STATUS_SUCCESS;
    case IOCTL_VOLUME_SUPPORTS_ONLINE_OFFLINE:
    case IoctlMountdevStableGuidNeither:
        return STATUS_SUCCESS;
    case IOCTL_VOLUME_ONLINE:
        // Online and offline change just this bit, atomically, because other bits of StateFlags
        // may change at the same moment; the PnP state is not touched.
        BusSetDiskState(disk, BusDiskOnline, 0);
        return STATUS_SUCCESS;
    case IOCTL_VOLUME_OFFLINE:
        BusSetDiskState(disk, 0, BusDiskOnline);
        return STATUS_SUCCESS;
    case IOCTL_VOLUME_IS_OFFLINE:
        // The status is the answer: success means offline, so an online disk returns
        // STATUS_UNSUCCESSFUL.
        return (__atomic_load_n(&disk->StateFlags, __ATOMIC_ACQUIRE) & BusDiskOnline) ? STATUS_UNSUCCESSFUL
                                                                                      : STATUS_SUCCESS;
    case IOCTL_VOLUME_IS_IO_CAPABLE:
        if (!removable)
            return STATUS_INVALID_DEVICE_REQUEST;
        return disk->PnpState == BusStarted ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE;
    case IOCTL_VOLUME_IS_CLUSTERED:
        // Here too the failure status is a plain "no".
        return STATUS_UNSUCCESSFUL;
    case IOCTL_VOLUME_GET_GPT_ATTRIBUTES:
        return Put(reply, VOLUME_GET_GPT_ATTRIBUTES_INFORMATION{0});
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

} // namespace

NTSTATUS BusPdoDeviceControl(BusDiskRecord *disk, PIRP irp) {
    // While this is held, Remove waits before deleting the device. A refusal means that removal
    // has already begun.
    NTSTATUS status = IoAcquireRemoveLock(&disk->RemoveLock, irp);
    if (!NT_SUCCESS(status))
        return BusCompleteIrp(irp, status);
    auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    Reply reply = {irp->AssociatedIrp.SystemBuffer, parameters.OutputBufferLength};
    // With no room, Put fails with STATUS_BUFFER_TOO_SMALL instead of writing through a null
    // pointer.
    if (reply.Buffer == nullptr)
        reply.Room = 0;
    status = Answer(disk, irp, parameters.IoControlCode, reply);
    // Released before completion, because the IRP is the lock's tag and may be gone once it is
    // completed.
    IoReleaseRemoveLock(&disk->RemoveLock, irp);
    return BusCompleteIrp(irp, status, NT_SUCCESS(status) ? reply.Information : 0);
}
