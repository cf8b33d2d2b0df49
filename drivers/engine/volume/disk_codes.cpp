// The answers of an engine-owned volume device to the disk, storage, mount-device and volume
// control codes, one handler per code or family of codes, found through one table.
#include "volume/volume_device.h"

#include "image/backend.h"
#include "store/discard.h"
#include <nt/ntdddisk.h>
#include "volume/volume.h"
#include "volume/volume_handles.h"

#include <string.h>

namespace {

constexpr ULONG kPartitionNumberNone = 0xFFFFFFFFu;

// One control code asked of the device, with the volume's size, and the block its answer goes in.
struct DiskCodeRequest {
    TvVolume *volume;
    ULONG code;
    KPROCESSOR_MODE mode;
    PVOID buffer;
    ULONG inputLength;
    ULONG outputLength;
    ULONGLONG size;
    PIO_STATUS_BLOCK status;
};

// Zeroes the whole output and says whether it holds `needed` bytes.
bool Output(PVOID buffer, ULONG outputLength, ULONG needed) {
    if (buffer != nullptr && outputLength != 0) {
        memset(buffer, 0, outputLength);
    }
    return buffer != nullptr && outputLength >= needed;
}

void Answer(PIO_STATUS_BLOCK status, NTSTATUS code, ULONG_PTR information) {
    status->Status = code;
    status->Information = information;
}

bool StoreDiscards(TvBackend *backend) {
    return StoreDiscardEnabled(backend->store) != FALSE;
}

void QueryProperty(TvVolume *volume, PVOID buffer, ULONG inputLength, ULONG outputLength, PIO_STATUS_BLOCK status) {
    if (buffer == nullptr || inputLength < sizeof(STORAGE_PROPERTY_QUERY)) {
        Answer(status, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    ULONG property = static_cast<STORAGE_PROPERTY_QUERY *>(buffer)->PropertyId;
    switch (property) {
    case StorageDeviceSeekPenaltyProperty:
    case StorageDeviceTrimProperty: {
        if (!Output(buffer, outputLength, sizeof(DEVICE_FLAG_DESCRIPTOR))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            return;
        }
        auto *descriptor = static_cast<DEVICE_FLAG_DESCRIPTOR *>(buffer);
        descriptor->Version = descriptor->Size = sizeof(DEVICE_FLAG_DESCRIPTOR);
        descriptor->Flag = property == StorageDeviceTrimProperty && StoreDiscards(volume->backend);
        Answer(status, STATUS_SUCCESS, sizeof(DEVICE_FLAG_DESCRIPTOR));
        return;
    }
    case StorageDeviceLBProvisioningProperty: {
        if (!Output(buffer, outputLength, sizeof(DEVICE_LB_PROVISIONING_DESCRIPTOR))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            return;
        }
        auto *descriptor = static_cast<DEVICE_LB_PROVISIONING_DESCRIPTOR *>(buffer);
        descriptor->Version = descriptor->Size = sizeof(DEVICE_LB_PROVISIONING_DESCRIPTOR);
        if (StoreDiscards(volume->backend)) {
            descriptor->Flags = 0x20;
            descriptor->OptimalUnmapGranularity = 8;
        }
        Answer(status, STATUS_SUCCESS, sizeof(DEVICE_LB_PROVISIONING_DESCRIPTOR));
        return;
    }
    case StorageDeviceAttributesProperty: {
        if (!Output(buffer, outputLength, sizeof(STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            return;
        }
        auto *descriptor = static_cast<STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR *>(buffer);
        descriptor->Version = descriptor->Size = sizeof(STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR);
        descriptor->Attributes = STORAGE_ATTRIBUTE_BLOCK_IO;
        Answer(status, STATUS_SUCCESS, sizeof(STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR));
        return;
    }
    default:
        Answer(status, STATUS_NOT_IMPLEMENTED, 0);
    }
}

void ManageDataSet(TvVolume *volume, PVOID buffer, ULONG inputLength, PIO_STATUS_BLOCK status) {
    if (buffer == nullptr || inputLength < sizeof(DEVICE_MANAGE_DATA_SET_ATTRIBUTES)) {
        Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    auto *request = static_cast<DEVICE_MANAGE_DATA_SET_ATTRIBUTES *>(buffer);
    if (request->Action != DeviceDsmAction_Trim) {
        Answer(status, STATUS_NOT_SUPPORTED, 0);
        return;
    }
    ULONGLONG offset = request->DataSetRangesOffset;
    ULONGLONG length = request->DataSetRangesLength;
    if (offset == 0 || length < sizeof(StoreDataSetRange) || offset + length > inputLength ||
        offset % alignof(StoreDataSetRange) != 0) {
        Answer(status, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    if (VolIsReadOnly(volume)) {
        Answer(status, STATUS_MEDIA_WRITE_PROTECTED, 0);
        return;
    }
    auto *ranges = reinterpret_cast<const StoreDataSetRange *>(static_cast<PUCHAR>(buffer) + offset);
    Answer(status, StoreDiscardRange(volume->backend->store, ranges, (ULONG)(length / sizeof(StoreDataSetRange))), 0);
}

// A counted name behind `head` bytes of fields: whole, length only (overflow), or too small.
void CountedName(PVOID buffer, ULONG outputLength, ULONG head, USHORT length, const void *characters,
                 PIO_STATUS_BLOCK status) {
    Output(buffer, outputLength, 0);
    if (buffer == nullptr || outputLength < head) {
        Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    memcpy(static_cast<PUCHAR>(buffer) + head - 2, &length, 2);
    if (outputLength < (ULONG)head + length) {
        Answer(status, STATUS_BUFFER_OVERFLOW, head);
        return;
    }
    memcpy(static_cast<PUCHAR>(buffer) + head, characters, length);
    Answer(status, STATUS_SUCCESS, head + length);
}

void FillPartition(PARTITION_INFORMATION *partition, ULONG sectorSize, ULONGLONG size, ULONG number) {
    partition->StartingOffset.QuadPart = sectorSize;
    partition->PartitionLength.QuadPart = (LONGLONG)size;
    partition->PartitionNumber = number;
    partition->RecognizedPartition = TRUE;
}

// IOCTL_DISK_GET_DRIVE_GEOMETRY and the media types: the volume's geometry.
void GetGeometry(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(DISK_GEOMETRY))) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    memcpy(r.buffer, &r.volume->geometry, sizeof(DISK_GEOMETRY));
    Answer(r.status, STATUS_SUCCESS, sizeof(DISK_GEOMETRY));
}

void Verify(const DiskCodeRequest &r) {
    Answer(r.status, r.inputLength < 16 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
}

void IsWritable(const DiskCodeRequest &r) {
    Answer(r.status, VolIsReadOnly(r.volume) ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS, 0);
}

void GetPartitionInfoEx(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(PARTITION_INFORMATION_EX))) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    auto *partition = static_cast<PARTITION_INFORMATION_EX *>(r.buffer);
    partition->PartitionStyle = PARTITION_STYLE_MBR;
    partition->StartingOffset.QuadPart = r.volume->device->SectorSize;
    partition->PartitionLength.QuadPart = (LONGLONG)r.size;
    partition->PartitionNumber = kPartitionNumberNone;
    partition->Mbr.RecognizedPartition = TRUE;
    Answer(r.status, STATUS_SUCCESS, sizeof(PARTITION_INFORMATION_EX));
}

// IOCTL_DISK_INTERNAL_SET_VERIFY and _CLEAR_VERIFY: kernel callers only.
void SetVerify(const DiskCodeRequest &r) {
    if (r.mode != KernelMode) {
        Answer(r.status, STATUS_PRIVILEGE_NOT_HELD, 0);
        return;
    }
    PDEVICE_OBJECT device = r.volume->device;
    if (r.code == IOCTL_DISK_INTERNAL_SET_VERIFY) {
        device->Flags |= DO_VERIFY_VOLUME;
    } else {
        device->Flags &= ~DO_VERIFY_VOLUME;
    }
    Answer(r.status, STATUS_SUCCESS, 0);
}

void GetPartitionInfo(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(PARTITION_INFORMATION))) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    FillPartition(static_cast<PARTITION_INFORMATION *>(r.buffer), r.volume->device->SectorSize, r.size,
                  kPartitionNumberNone);
    Answer(r.status, STATUS_SUCCESS, sizeof(PARTITION_INFORMATION));
}

void GetDriveLayout(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(DRIVE_LAYOUT_INFORMATION))) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    auto *layout = static_cast<DRIVE_LAYOUT_INFORMATION *>(r.buffer);
    layout->PartitionCount = 1;
    FillPartition(&layout->PartitionEntry[0], r.volume->device->SectorSize, r.size, 0);
    Answer(r.status, STATUS_SUCCESS, sizeof(DRIVE_LAYOUT_INFORMATION));
}

void GetLength(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(ULONGLONG))) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    memcpy(r.buffer, &r.size, sizeof(r.size));
    Answer(r.status, STATUS_SUCCESS, sizeof(ULONGLONG));
}

// The verify checks: the medium never changes; the change count, when asked for, is 0.
void CheckVerify(const DiskCodeRequest &r) {
    Answer(r.status, STATUS_SUCCESS, Output(r.buffer, r.outputLength, sizeof(ULONG)) ? sizeof(ULONG) : 0);
}

// Media removal, link notices and the online request: nothing to do.
void Accept(const DiskCodeRequest &r) {
    Answer(r.status, STATUS_SUCCESS, 0);
}

void Eject(const DiskCodeRequest &r) {
    Answer(r.status, VolMarkEjectRequested(r.volume), 0);
}

void SetPartitionInfo(const DiskCodeRequest &r) {
    Answer(r.status, r.inputLength == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
}

void StorageQueryProperty(const DiskCodeRequest &r) {
    QueryProperty(r.volume, r.buffer, r.inputLength, r.outputLength, r.status);
}

void StorageManageDataSet(const DiskCodeRequest &r) {
    ManageDataSet(r.volume, r.buffer, r.inputLength, r.status);
}

void QueryUniqueId(const DiskCodeRequest &r) {
    // The record's declared size is 4, so the whole id needs 4 - 1 + 64 bytes.
    constexpr ULONG kWhole = sizeof(MOUNTDEV_UNIQUE_ID) - 1 + sizeof(r.volume->uniqueId);
    Output(r.buffer, r.outputLength, 0);
    if (r.buffer == nullptr || r.outputLength < 2) {
        Answer(r.status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    auto *id = static_cast<MOUNTDEV_UNIQUE_ID *>(r.buffer);
    id->UniqueIdLength = sizeof(r.volume->uniqueId);
    if (r.outputLength < kWhole) {
        Answer(r.status, STATUS_BUFFER_OVERFLOW, 2);
        return;
    }
    memcpy(id->UniqueId, r.volume->uniqueId, sizeof(r.volume->uniqueId));
    Answer(r.status, STATUS_SUCCESS, kWhole);
}

void QueryDeviceName(const DiskCodeRequest &r) {
    PUNICODE_STRING name = r.volume->deviceName;
    CountedName(r.buffer, r.outputLength, 2, name != nullptr ? name->Length : 0,
                name != nullptr ? name->Buffer : nullptr, r.status);
}

void QuerySuggestedLinkName(const DiskCodeRequest &r) {
    PUNICODE_STRING name = r.volume->globalLinkName;
    if (name == nullptr) {
        Answer(r.status, STATUS_OBJECT_NAME_NOT_FOUND, 0);
        return;
    }
    CountedName(r.buffer, r.outputLength, 4, name->Length, name->Buffer, r.status);
}

void NotSupported(const DiskCodeRequest &r) {
    Answer(r.status, STATUS_NOT_SUPPORTED, 0);
}

void GetDiskExtents(const DiskCodeRequest &r) {
    if (!Output(r.buffer, r.outputLength, sizeof(VOLUME_DISK_EXTENTS))) {
        Answer(r.status, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    auto *extents = static_cast<VOLUME_DISK_EXTENTS *>(r.buffer);
    extents->NumberOfDiskExtents = 1;
    extents->Extents[0].DiskNumber = 0xFFFFFFFFu;
    extents->Extents[0].ExtentLength.QuadPart = (LONGLONG)r.size;
    Answer(r.status, STATUS_SUCCESS, sizeof(VOLUME_DISK_EXTENTS));
}

void GetGptAttributes(const DiskCodeRequest &r) {
    Answer(r.status, Output(r.buffer, r.outputLength, 8) ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL,
           r.outputLength >= 8 && r.buffer != nullptr ? 8 : 0);
}

typedef void (*DiskCodeHandler)(const DiskCodeRequest &request);

struct DiskCodeEntry {
    ULONG code;
    DiskCodeHandler handler;
};

constexpr DiskCodeEntry kTable[] = {
    {IOCTL_DISK_GET_DRIVE_GEOMETRY, GetGeometry},
    {IOCTL_DISK_GET_MEDIA_TYPES, GetGeometry},
    {IOCTL_STORAGE_GET_MEDIA_TYPES, GetGeometry},
    {IOCTL_DISK_VERIFY, Verify},
    {IOCTL_DISK_IS_WRITABLE, IsWritable},
    {IOCTL_DISK_GET_PARTITION_INFO_EX, GetPartitionInfoEx},
    {IOCTL_DISK_INTERNAL_SET_VERIFY, SetVerify},
    {IOCTL_DISK_INTERNAL_CLEAR_VERIFY, SetVerify},
    {IOCTL_DISK_GET_PARTITION_INFO, GetPartitionInfo},
    {IOCTL_DISK_GET_DRIVE_LAYOUT, GetDriveLayout},
    {IOCTL_DISK_GET_LENGTH_INFO, GetLength},
    {IOCTL_DISK_CHECK_VERIFY, CheckVerify},
    {IOCTL_STORAGE_CHECK_VERIFY2, CheckVerify},
    {IOCTL_STORAGE_CHECK_VERIFY, CheckVerify},
    {IOCTL_DISK_MEDIA_REMOVAL, Accept},
    {IOCTL_STORAGE_MEDIA_REMOVAL, Accept},
    {IOCTL_MOUNTDEV_LINK_CREATED, Accept},
    {IOCTL_MOUNTDEV_LINK_DELETED, Accept},
    {IOCTL_VOLUME_ONLINE, Accept},
    {IOCTL_DISK_EJECT_MEDIA, Eject},
    {IOCTL_STORAGE_EJECT_MEDIA, Eject},
    {IOCTL_DISK_SET_PARTITION_INFO, SetPartitionInfo},
    {IOCTL_STORAGE_QUERY_PROPERTY, StorageQueryProperty},
    {IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, StorageManageDataSet},
    {IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, QueryUniqueId},
    {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, QueryDeviceName},
    {IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, QuerySuggestedLinkName},
    {IOCTL_MOUNTDEV_QUERY_STABLE_GUID, NotSupported},
    {IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, GetDiskExtents},
    {IOCTL_VOLUME_GET_GPT_ATTRIBUTES, GetGptAttributes},
};

DiskCodeHandler FindHandler(ULONG code) {
    for (const DiskCodeEntry &entry : kTable) {
        if (entry.code == code) {
            return entry.handler;
        }
    }
    return nullptr;
}

} // namespace

NTSTATUS VolHandleDeviceIoctl(TvVolume *volume, ULONG code, KPROCESSOR_MODE mode, PVOID buffer, ULONG inputLength,
                              ULONG outputLength, PIO_STATUS_BLOCK status) {
    if (volume == nullptr || status == nullptr || volume->device == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DiskCodeHandler handler = FindHandler(code);
    if (handler == nullptr) {
        Answer(status, STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_SUCCESS;
    }
    handler({volume, code, mode, buffer, inputLength, outputLength, StoreGetSize(volume->backend->store), status});
    return STATUS_SUCCESS;
}
