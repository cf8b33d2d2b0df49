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

// Stands in the answers about a single partition; the drive layout numbers its one entry 0
// instead.
constexpr ULONG kPartitionNumberNone = 0xFFFFFFFFu;

// One control code asked of the device, with the volume's size, and the block its answer goes in.
struct DiskCodeRequest {
    TvVolume *volume;
    ULONG code;
    KPROCESSOR_MODE mode;
    // Input and output share this block, so a handler must read its input before Output zeroes it.
    PVOID buffer;
    ULONG inputLength;
    ULONG outputLength;
    // Bytes, read once before the handler runs, so one answer cannot mix two sizes while the store
    // grows.
    ULONGLONG size;
    PIO_STATUS_BLOCK status;
};

// Zeroes the whole output and says whether it holds `needed` bytes.
bool Output(PVOID buffer, ULONG outputLength, ULONG needed) {
    // Clearing the full length, not just the needed part, keeps old buffer contents from reaching
    // the caller and lets the handlers set only the fields that differ from zero.
    if (buffer != nullptr && outputLength != 0) {
        memset(buffer, 0, outputLength);
    }
    return buffer != nullptr && outputLength >= needed;
}

void Answer(PIO_STATUS_BLOCK status, NTSTATUS code, ULONG_PTR information) {
    status->Status = code;
    status->Information = information;
}

// Zeroes the output and, when it holds a T, has fill write one and answers with its size;
// else the answer is tooSmall.
template <typename T, typename Fill>
void AnswerWith(const DiskCodeRequest &r, Fill fill, NTSTATUS tooSmall = STATUS_BUFFER_TOO_SMALL) {
    if (!Output(r.buffer, r.outputLength, sizeof(T))) {
        Answer(r.status, tooSmall, 0);
        return;
    }
    // The record is already zero here; fields that fill leaves alone are answered as 0.
    fill(*static_cast<T *>(r.buffer));
    Answer(r.status, STATUS_SUCCESS, sizeof(T));
}

// A storage property descriptor of type T, its version and size filled in.
template <typename T, typename Fill> void AnswerDescriptor(const DiskCodeRequest &r, Fill fill) {
    AnswerWith<T>(r, [&](T &descriptor) {
        // Both fields carry the structure's size, for example 12 for the flag descriptor and 40
        // for the provisioning one.
        descriptor.Version = descriptor.Size = sizeof(T);
        fill(descriptor);
    });
}

bool StoreDiscards(TvBackend *backend) {
    return StoreDiscardEnabled(backend->store) != FALSE;
}

// Answers four properties, and other ones with STATUS_NOT_IMPLEMENTED. What a property says about
// trimming follows the store's discard setting at the time of the query, so it can differ between
// two queries.
void QueryProperty(const DiskCodeRequest &r) {
    if (r.buffer == nullptr || r.inputLength < sizeof(STORAGE_PROPERTY_QUERY)) {
        Answer(r.status, STATUS_INVALID_PARAMETER, 0);
        return;
    }
    // Copied out now because the answer is written over the query: once AnswerWith has zeroed the
    // buffer, PropertyId would read as 0.
    ULONG property = static_cast<STORAGE_PROPERTY_QUERY *>(r.buffer)->PropertyId;
    bool discards = StoreDiscards(r.volume->backend);
    switch (property) {
    case StorageDeviceSeekPenaltyProperty:
    case StorageDeviceTrimProperty:
        AnswerDescriptor<DEVICE_FLAG_DESCRIPTOR>(r, [&](DEVICE_FLAG_DESCRIPTOR &descriptor) {
            // The seek-penalty query always gets FALSE, as for a medium without moving heads; the
            // trim query gets TRUE only while the store discards.
            descriptor.Flag = property == StorageDeviceTrimProperty && discards;
        });
        return;
    case StorageDeviceLBProvisioningProperty:
        AnswerDescriptor<DEVICE_LB_PROVISIONING_DESCRIPTOR>(r, [&](DEVICE_LB_PROVISIONING_DESCRIPTOR &descriptor) {
            // Without discards the descriptor keeps zeros apart from version and size. With them,
            // the 0x20 flag declares the alignment field valid, and that field stays 0 from the
            // zeroing.
            if (discards) {
                descriptor.Flags = 0x20;
                descriptor.OptimalUnmapGranularity = 8;
            }
        });
        return;
    case StorageDeviceAttributesProperty:
        AnswerDescriptor<STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR>(r, [](STORAGE_DEVICE_ATTRIBUTES_DESCRIPTOR &descriptor) {
            descriptor.Attributes = STORAGE_ATTRIBUTE_BLOCK_IO;
        });
        return;
    default:
        Answer(r.status, STATUS_NOT_IMPLEMENTED, 0);
    }
}

// Hands the ranges of a trim request to the store. The checks run from the fixed header to the
// range table and then to write protection, so a malformed request gets its own error even on a
// read-only volume. No output is produced, so the information is 0 in each case.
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
    // Widened to 64 bits so that the sum below cannot wrap: offset 0xFFFFFFF0 with length 0x20
    // gives 0x100000010 and is refused, where 32 bits would give 0x10 and pass.
    ULONGLONG offset = request->DataSetRangesOffset;
    ULONGLONG length = request->DataSetRangesLength;
    // The offset counts from the start of the buffer and must suit the alignment of a range,
    // because the table is read in place through a typed pointer.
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
    // The division drops a partial range at the end of the table.
    Answer(status, StoreDiscardRange(volume->backend->store, ranges, (ULONG)(length / sizeof(StoreDataSetRange))), 0);
}

// A counted name behind `head` bytes of fields: whole, length only (overflow), or too small.
void CountedName(PVOID buffer, ULONG outputLength, ULONG head, USHORT length, const void *characters,
                 PIO_STATUS_BLOCK status) {
    // Called for the zeroing alone; the size checks follow here because a short buffer can still
    // get the length.
    Output(buffer, outputLength, 0);
    if (buffer == nullptr || outputLength < head) {
        Answer(status, STATUS_BUFFER_TOO_SMALL, 0);
        return;
    }
    // The 16-bit length sits in the last two bytes of the head: at offset 0 for a head of 2, at
    // offset 2 for a head of 4, whose first two bytes stay zero. It is written before the overflow
    // check so that the caller learns how much to ask for. With a head of 2 and a 40-byte name, 30
    // bytes of output get the length and STATUS_BUFFER_OVERFLOW; 42 bytes get the whole name.
    memcpy(static_cast<PUCHAR>(buffer) + head - 2, &length, 2);
    if (outputLength < (ULONG)head + length) {
        Answer(status, STATUS_BUFFER_OVERFLOW, head);
        return;
    }
    memcpy(static_cast<PUCHAR>(buffer) + head, characters, length);
    Answer(status, STATUS_SUCCESS, head + length);
}

// Describes the whole volume as one recognized partition that starts one sector in. The caller
// passes a zeroed record, so the fields not set here are answered as 0.
void FillPartition(PARTITION_INFORMATION *partition, ULONG sectorSize, ULONGLONG size, ULONG number) {
    partition->StartingOffset.QuadPart = sectorSize;
    partition->PartitionLength.QuadPart = (LONGLONG)size;
    partition->PartitionNumber = number;
    partition->RecognizedPartition = TRUE;
}

// IOCTL_DISK_GET_DRIVE_GEOMETRY and the media types: the volume's geometry.
void GetGeometry(const DiskCodeRequest &r) {
    AnswerWith<DISK_GEOMETRY>(r, [&](DISK_GEOMETRY &geometry) { geometry = r.volume->geometry; });
}

// Decided by the input length alone: under 16 bytes is refused, and neither the input nor the
// store is read.
void Verify(const DiskCodeRequest &r) {
    Answer(r.status, r.inputLength < 16 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
}

// The verdict is in the status; no data is returned.
void IsWritable(const DiskCodeRequest &r) {
    Answer(r.status, VolIsReadOnly(r.volume) ? STATUS_MEDIA_WRITE_PROTECTED : STATUS_SUCCESS, 0);
}

// Same picture as GetPartitionInfo in the newer record: one MBR partition, with its style stated.
// The fields are set one by one because the layout differs from what FillPartition takes.
void GetPartitionInfoEx(const DiskCodeRequest &r) {
    AnswerWith<PARTITION_INFORMATION_EX>(r, [&](PARTITION_INFORMATION_EX &partition) {
        partition.PartitionStyle = PARTITION_STYLE_MBR;
        partition.StartingOffset.QuadPart = r.volume->device->SectorSize;
        partition.PartitionLength.QuadPart = (LONGLONG)r.size;
        partition.PartitionNumber = kPartitionNumberNone;
        partition.Mbr.RecognizedPartition = TRUE;
    });
}

// IOCTL_DISK_INTERNAL_SET_VERIFY and _CLEAR_VERIFY: kernel callers only.
void SetVerify(const DiskCodeRequest &r) {
    // The flag affects how file systems treat the mounted volume, so requests that come from user
    // mode are turned away before the device object is touched.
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
    AnswerWith<PARTITION_INFORMATION>(r, [&](PARTITION_INFORMATION &partition) {
        FillPartition(&partition, r.volume->device->SectorSize, r.size, kPartitionNumberNone);
    });
}

// The record has room for exactly one entry, which is all this device reports, so no
// variable-length output is needed.
void GetDriveLayout(const DiskCodeRequest &r) {
    AnswerWith<DRIVE_LAYOUT_INFORMATION>(r, [&](DRIVE_LAYOUT_INFORMATION &layout) {
        layout.PartitionCount = 1;
        FillPartition(&layout.PartitionEntry[0], r.volume->device->SectorSize, r.size, 0);
    });
}

void GetLength(const DiskCodeRequest &r) {
    AnswerWith<GET_LENGTH_INFORMATION>(
        r, [&](GET_LENGTH_INFORMATION &length) { length.Length.QuadPart = (LONGLONG)r.size; });
}

// The verify checks: the medium never changes; the change count, when asked for, is 0.
void CheckVerify(const DiskCodeRequest &r) {
    // Succeeds even with no or a short output buffer; then the information is 0. With room for a
    // ULONG, the zeroing in Output has already written the count.
    Answer(r.status, STATUS_SUCCESS, Output(r.buffer, r.outputLength, sizeof(ULONG)) ? sizeof(ULONG) : 0);
}

// Media removal, link notices and the online request: nothing to do.
void Accept(const DiskCodeRequest &r) {
    Answer(r.status, STATUS_SUCCESS, 0);
}

// Only asks the volume to note the request and passes that call's status on.
void Eject(const DiskCodeRequest &r) {
    Answer(r.status, VolMarkEjectRequested(r.volume), 0);
}

// Takes a non-empty input as accepted without reading or storing it; the partition answers above
// are built afresh on each request.
void SetPartitionInfo(const DiskCodeRequest &r) {
    Answer(r.status, r.inputLength == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS, 0);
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
    // The length goes in before the size check, so a caller with a short buffer can read it and
    // ask again.
    auto *id = static_cast<MOUNTDEV_UNIQUE_ID *>(r.buffer);
    id->UniqueIdLength = sizeof(r.volume->uniqueId);
    if (r.outputLength < kWhole) {
        Answer(r.status, STATUS_BUFFER_OVERFLOW, 2);
        return;
    }
    memcpy(id->UniqueId, r.volume->uniqueId, sizeof(r.volume->uniqueId));
    Answer(r.status, STATUS_SUCCESS, kWhole);
}

// A volume without a device name answers with length 0 rather than an error, unlike the suggested
// link name below.
void QueryDeviceName(const DiskCodeRequest &r) {
    PUNICODE_STRING name = r.volume->deviceName;
    CountedName(r.buffer, r.outputLength, 2, name != nullptr ? name->Length : 0,
                name != nullptr ? name->Buffer : nullptr, r.status);
}

// Uses a head of 4 because this record has a flag field before the length; the zeroing leaves that
// flag off.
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

// Reports one extent that covers the volume from offset 0, left so by the zeroing, on a disk
// number that names no real disk. A short output gets STATUS_INVALID_PARAMETER here instead of the
// usual too-small status.
void GetDiskExtents(const DiskCodeRequest &r) {
    AnswerWith<VOLUME_DISK_EXTENTS>(
        r,
        [&](VOLUME_DISK_EXTENTS &extents) {
            extents.NumberOfDiskExtents = 1;
            extents.Extents[0].DiskNumber = 0xFFFFFFFFu;
            extents.Extents[0].ExtentLength.QuadPart = (LONGLONG)r.size;
        },
        STATUS_INVALID_PARAMETER);
}

// Answers eight zero bytes, meaning no attributes set. The information repeats the same size test,
// so it is 8 exactly when the status is success.
void GetGptAttributes(const DiskCodeRequest &r) {
    Answer(r.status, Output(r.buffer, r.outputLength, 8) ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL,
           r.outputLength >= 8 && r.buffer != nullptr ? 8 : 0);
}

// One signature for the whole table; a handler returns nothing and must fill the status block on
// each of its paths.
typedef void (*DiskCodeHandler)(const DiskCodeRequest &request);

struct DiskCodeEntry {
    ULONG code;
    DiskCodeHandler handler;
};

// Searched from the top, so the first of two equal codes would win. Related codes share a handler,
// and SetVerify tells its two apart by the code in the request. A new code needs a line here and
// nothing in the entry point.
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
    {IOCTL_STORAGE_QUERY_PROPERTY, QueryProperty},
    {IOCTL_STORAGE_MANAGE_DATA_SET_ATTRIBUTES, StorageManageDataSet},
    {IOCTL_MOUNTDEV_QUERY_UNIQUE_ID, QueryUniqueId},
    {IOCTL_MOUNTDEV_QUERY_DEVICE_NAME, QueryDeviceName},
    {IOCTL_MOUNTDEV_QUERY_SUGGESTED_LINK_NAME, QuerySuggestedLinkName},
    {IOCTL_MOUNTDEV_QUERY_STABLE_GUID, NotSupported},
    {IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, GetDiskExtents},
    {IOCTL_VOLUME_GET_GPT_ATTRIBUTES, GetGptAttributes},
};

// Null means that the device does not know the code, which differs from a listed code answered by
// NotSupported.
DiskCodeHandler FindHandler(ULONG code) {
    for (const DiskCodeEntry &entry : kTable) {
        if (entry.code == code) {
            return entry.handler;
        }
    }
    return nullptr;
}

} // namespace

// The return value says only whether the request was answered; the outcome itself is in the status
// block. STATUS_INVALID_PARAMETER is returned with the block untouched, while an unknown code
// returns STATUS_SUCCESS with STATUS_INVALID_DEVICE_REQUEST in the block. Callers must therefore
// look at both.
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
    // The request record is a temporary that lives until the handler returns, so handlers must not
    // keep a pointer to it.
    handler({volume, code, mode, buffer, inputLength, outputLength, StoreGetSize(volume->backend->store), status});
    return STATUS_SUCCESS;
}
