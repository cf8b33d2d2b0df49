#include "volume/volume_device.h"

#include "image/backend.h"
#include "store/discard.h"
#include <nt/ntdddisk.h>
#include "volume/irp_queue.h"
#include "volume/volume.h"
#include "volume/volume_handles.h"

#include <string.h>

namespace {

constexpr ULONG kPartitionNumberNone = 0xFFFFFFFFu;

// Per-session volumes, and volumes without letters, open from user mode only for the
// logon session recorded with their letter.
NTSTATUS AdmitOpen(TvVolume *volume, PIRP irp, PIO_STACK_LOCATION stack) {
    if (irp->RequestorMode == KernelMode ||
        (volume->sessionLocal == 0 && (VolState(volume) & TV_STATE_HAS_LETTERS) != 0)) {
        return STATUS_SUCCESS;
    }
    PIO_SECURITY_CONTEXT security = stack->Parameters.Create.SecurityContext;
    PACCESS_TOKEN token = nullptr;
    if (security != nullptr && security->AccessState != nullptr) {
        SECURITY_SUBJECT_CONTEXT &subject = security->AccessState->SubjectSecurityContext;
        token = subject.ClientToken != nullptr ? subject.ClientToken : subject.PrimaryToken;
    }
    if (token == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    ULONG sessionId = 0;
    NTSTATUS status = SeQuerySessionIdToken(token, &sessionId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    LUID logonId = {};
    status = SeQueryAuthenticationIdToken(token, &logonId);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (sessionId != volume->sessionId || logonId.LowPart != volume->logonId.LowPart ||
        logonId.HighPart != volume->logonId.HighPart) {
        return STATUS_ACCESS_DENIED;
    }
    return STATUS_SUCCESS;
}

// The buffer of a queued transfer: the system buffer, else the MDL's system address.
PVOID TransferBuffer(PIRP irp) {
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        return irp->AssociatedIrp.SystemBuffer;
    }
    return irp->MdlAddress != nullptr
               ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, HighPagePriority | MdlMappingNoExecute)
               : nullptr;
}

void ServeTransfer(TvVolume *volume, PIRP irp, PIO_STACK_LOCATION stack) {
    bool write = stack->MajorFunction == IRP_MJ_WRITE;
    irp->IoStatus.Information = 0;
    if (write && VolIsReadOnly(volume)) {
        irp->IoStatus.Status = STATUS_MEDIA_WRITE_PROTECTED;
        return;
    }
    LONGLONG offset = write ? stack->Parameters.Write.ByteOffset.QuadPart : stack->Parameters.Read.ByteOffset.QuadPart;
    ULONG length = write ? stack->Parameters.Write.Length : stack->Parameters.Read.Length;
    if (offset < 0) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        return;
    }
    PVOID buffer = TransferBuffer(irp);
    if (buffer == nullptr) {
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
        return;
    }
    StoreStatusBlock block = {};
    NTSTATUS status =
        write ? StoreWrite(volume->backend->store, 0, buffer, (ULONGLONG)offset, length, &block, StoreCopyPlain)
              : StoreRead(volume->backend->store, buffer, (ULONGLONG)offset, length, &block, StoreCopyPlain);
    if (!NT_SUCCESS(status) || !NT_SUCCESS(block.Status)) {
        irp->IoStatus.Status = NT_SUCCESS(status) ? block.Status : status;
        return;
    }
    irp->IoStatus.Information = (ULONG_PTR)block.Information;
    irp->IoStatus.Status = (!write && block.Information < length) ? STATUS_DEVICE_DATA_ERROR : block.Status;
}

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

// A handle opened before the device was deleted still closes: without this its open
// would be counted for ever and the volume never reaped. Under the list mutex, so the
// monitor cannot free the volume between the count and the wake.
NTSTATUS CloseAfterDeletion(PDEVICE_OBJECT device) {
    VolumeDeviceContext *context = VolDeviceContext(device);
    if (context == nullptr || context->owner == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    VolLockList();
    TvVolume *volume = context->owner;
    if (InterlockedDecrement(&volume->openCount) == 0) {
        context->owner = nullptr;
    }
    VolUnlockList();
    VolWakeMonitor();
    return STATUS_SUCCESS;
}

} // namespace

BOOLEAN VolIsReadOnly(const TvVolume *volume) {
    return (VolState(volume) & TV_STATE_READ_ONLY) != 0 ||
           (volume->device != nullptr && (volume->device->Characteristics & FILE_READ_ONLY_DEVICE) != 0);
}

NTSTATUS VolDispatchIrp(PDEVICE_OBJECT device, PIRP irp) {
    if (device == nullptr || irp == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    TvVolume *volume = VolFromDevice(device);
    if (volume == nullptr) {
        return stack->MajorFunction == IRP_MJ_CLOSE ? CloseAfterDeletion(device) : STATUS_INVALID_DEVICE_STATE;
    }
    if ((VolState(volume) & VOL_STATE_FORCED_REMOVAL) != 0) {
        VolRelease(volume);
        return STATUS_INVALID_DEVICE_STATE;
    }
    NTSTATUS status;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE:
        status = AdmitOpen(volume, irp, stack);
        if (NT_SUCCESS(status)) {
            InterlockedIncrement(&volume->openCount);
        }
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = NT_SUCCESS(status) ? FILE_OPENED : 0;
        break;
    case IRP_MJ_CLOSE:
        InterlockedDecrement(&volume->openCount);
        if (VolIsReapable(volume)) {
            VolWakeMonitor();
        }
        irp->IoStatus.Status = status = STATUS_SUCCESS;
        break;
    default:
        status = CsqInsertIrp(volume->irpQueue, irp, device);
        if (NT_SUCCESS(status)) {
            KeSetEvent(&volume->wakeEvent, IO_NO_INCREMENT, FALSE);
            status = STATUS_PENDING;
        }
        break;
    }
    VolRelease(volume);
    return status;
}

void VolServeIrp(TvVolume *volume, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        ServeTransfer(volume, irp, stack);
        break;
    case IRP_MJ_DEVICE_CONTROL:
        if (!NT_SUCCESS(VolHandleDeviceIoctl(volume, stack->Parameters.DeviceIoControl.IoControlCode,
                                             irp->RequestorMode, irp->AssociatedIrp.SystemBuffer,
                                             stack->Parameters.DeviceIoControl.InputBufferLength,
                                             stack->Parameters.DeviceIoControl.OutputBufferLength, &irp->IoStatus))) {
            irp->IoStatus.Status = STATUS_IO_DEVICE_ERROR;
            irp->IoStatus.Information = 0;
        }
        break;
    default:
        irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        irp->IoStatus.Information = 0;
        break;
    }
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS VolHandleDeviceIoctl(TvVolume *volume, ULONG code, KPROCESSOR_MODE mode, PVOID buffer, ULONG inputLength,
                              ULONG outputLength, PIO_STATUS_BLOCK status) {
    if (volume == nullptr || status == nullptr || volume->device == nullptr || volume->backend == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PDEVICE_OBJECT device = volume->device;
    ULONG sectorSize = device->SectorSize;
    ULONGLONG size = StoreGetSize(volume->backend->store);
    switch (code) {
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case IOCTL_DISK_GET_MEDIA_TYPES:
    case IOCTL_STORAGE_GET_MEDIA_TYPES:
        if (!Output(buffer, outputLength, sizeof(DISK_GEOMETRY))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        memcpy(buffer, &volume->geometry, sizeof(DISK_GEOMETRY));
        Answer(status, STATUS_SUCCESS, sizeof(DISK_GEOMETRY));
        break;
    case IOCTL_DISK_VERIFY:
        Answer(status, inputLength < 16 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
        break;
    case IOCTL_DISK_IS_WRITABLE:
        Answer(status, VolIsReadOnly(volume) ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS, 0);
        break;
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        if (!Output(buffer, outputLength, sizeof(PARTITION_INFORMATION_EX))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        auto *partition = static_cast<PARTITION_INFORMATION_EX *>(buffer);
        partition->PartitionStyle = PARTITION_STYLE_MBR;
        partition->StartingOffset.QuadPart = sectorSize;
        partition->PartitionLength.QuadPart = (LONGLONG)size;
        partition->PartitionNumber = kPartitionNumberNone;
        partition->Mbr.RecognizedPartition = TRUE;
        Answer(status, STATUS_SUCCESS, sizeof(PARTITION_INFORMATION_EX));
        break;
    }
    case IOCTL_DISK_INTERNAL_SET_VERIFY:
    case IOCTL_DISK_INTERNAL_CLEAR_VERIFY:
        if (mode != KernelMode) {
            Answer(status, STATUS_PRIVILEGE_NOT_HELD, 0);
            break;
        }
        if (code == IOCTL_DISK_INTERNAL_SET_VERIFY) {
            device->Flags |= DO_VERIFY_VOLUME;
        } else {
            device->Flags &= ~DO_VERIFY_VOLUME;
        }
        Answer(status, STATUS_SUCCESS, 0);
        break;
    case IOCTL_DISK_GET_PARTITION_INFO:
        if (!Output(buffer, outputLength, sizeof(PARTITION_INFORMATION))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        FillPartition(static_cast<PARTITION_INFORMATION *>(buffer), sectorSize, size, kPartitionNumberNone);
        Answer(status, STATUS_SUCCESS, sizeof(PARTITION_INFORMATION));
        break;
    case IOCTL_DISK_GET_DRIVE_LAYOUT: {
        if (!Output(buffer, outputLength, sizeof(DRIVE_LAYOUT_INFORMATION))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        auto *layout = static_cast<DRIVE_LAYOUT_INFORMATION *>(buffer);
        layout->PartitionCount = 1;
        FillPartition(&layout->PartitionEntry[0], sectorSize, size, 0);
        Answer(status, STATUS_SUCCESS, sizeof(DRIVE_LAYOUT_INFORMATION));
        break;
    }
    case IOCTL_DISK_GET_LENGTH_INFO:
        if (!Output(buffer, outputLength, sizeof(ULONGLONG))) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        memcpy(buffer, &size, sizeof(size));
        Answer(status, STATUS_SUCCESS, sizeof(ULONGLONG));
        break;
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2:
    case IOCTL_STORAGE_CHECK_VERIFY:
        Answer(status, STATUS_SUCCESS, Output(buffer, outputLength, sizeof(ULONG)) ? sizeof(ULONG) : 0);
        break;
    case IOCTL_DISK_MEDIA_REMOVAL:
    case IOCTL_STORAGE_MEDIA_REMOVAL:
    case IOCTL_MOUNTDEV_LINK_CREATED:
    case IOCTL_MOUNTDEV_LINK_DELETED:
    case IOCTL_VOLUME_ONLINE:
        Answer(status, STATUS_SUCCESS, 0);
        break;
    case IOCTL_DISK_EJECT_MEDIA:
    case IOCTL_STORAGE_EJECT_MEDIA:
        Answer(status, VolMarkEjectRequested(volume), 0);
        break;
    case IOCTL_DISK_SET_PARTITION_INFO:
        Answer(status, inputLength == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
        break;
    case IOCTL_STORAGE_QUERY_PROPERTY:
        QueryProperty(volume, buffer, inputLength, outputLength, status);
        break;
    case IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES:
        ManageDataSet(volume, buffer, inputLength, status);
        break;
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: {
        // The record's declared size is 4, so the whole id needs 4 - 1 + 64 bytes.
        constexpr ULONG kWhole = sizeof(MOUNTDEV_UNIQUE_ID) - 1 + sizeof(volume->uniqueId);
        Output(buffer, outputLength, 0);
        if (buffer == nullptr || outputLength < 2) {
            Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
            break;
        }
        auto *id = static_cast<MOUNTDEV_UNIQUE_ID *>(buffer);
        id->UniqueIdLength = sizeof(volume->uniqueId);
        if (outputLength < kWhole) {
            Answer(status, STATUS_BUFFER_OVERFLOW, 2);
            break;
        }
        memcpy(id->UniqueId, volume->uniqueId, sizeof(volume->uniqueId));
        Answer(status, STATUS_SUCCESS, kWhole);
        break;
    }
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        PUNICODE_STRING name = volume->deviceName;
        CountedName(buffer, outputLength, 2, name != nullptr ? name->Length : 0,
                    name != nullptr ? name->Buffer : nullptr, status);
        break;
    }
    case IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME: {
        PUNICODE_STRING name = volume->globalLinkName;
        if (name == nullptr) {
            Answer(status, STATUS_OBJECT_NAME_NOT_FOUND, 0);
            break;
        }
        CountedName(buffer, outputLength, 4, name->Length, name->Buffer, status);
        break;
    }
    case IOCTL_MOUNTDEV_QUERY_STABLE_GUID:
        Answer(status, STATUS_NOT_SUPPORTED, 0);
        break;
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        if (!Output(buffer, outputLength, sizeof(VOLUME_DISK_EXTENTS))) {
            Answer(status, STATUS_INVALID_PARAMETER, 0);
            break;
        }
        auto *extents = static_cast<VOLUME_DISK_EXTENTS *>(buffer);
        extents->NumberOfDiskExtents = 1;
        extents->Extents[0].DiskNumber = 0xFFFFFFFFu;
        extents->Extents[0].ExtentLength.QuadPart = (LONGLONG)size;
        Answer(status, STATUS_SUCCESS, sizeof(VOLUME_DISK_EXTENTS));
        break;
    }
    case IOCTL_VOLUME_GET_GPT_ATTRIBUTES:
        Answer(status, Output(buffer, outputLength, 8) ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL,
               outputLength >= 8 && buffer != nullptr ? 8 : 0);
        break;
    default:
        Answer(status, STATUS_INVALID_DEVICE_REQUEST, 0);
        break;
    }
    return STATUS_SUCCESS;
}
