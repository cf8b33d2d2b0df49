/*
 * Talks to the mount manager and edits the records it keeps under the MountedDevices registry key.
 * Requests are packed into one block, a header of offsets and lengths with the names behind it,
 * and sent by DiskMountMgrSendIoctl. Answers that list mount points belong to the caller, who
 * reads them through DiskMountMgrPointCount and the two point readers, which check every offset
 * against the answer's Size. The registry functions stand apart from this: each opens the key with
 * the access its work needs, does one thing and closes it.
 */
#include "disks/mount_requests.h"

#include "device.h"
#include "ioctl.h"
#include "paths.h"
#include "reference.h"
#include "registry.h"

#include <string.h>

namespace {

// Room for the 8-byte head and one 24-byte point record without its names: enough to learn the
// full Size from an overflow, or to hold an answer without points.
constexpr ULONG kFirstAnswerBytes = 32;
constexpr ULONG kLeastRetryBytes = 4096;
constexpr ULONG kPointsHead = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints);

// Access the engine opens the records with: write, read and delete by walk, delete one.
constexpr ACCESS_MASK kKeyWrite = 0x20006;
constexpr ACCESS_MASK kKeyWalk = 0x2001B;
// Deleting a value takes the right to set values; the DELETE right is for the key itself.
constexpr ACCESS_MASK kKeyDelete = KEY_SET_VALUE;

// The handle belongs to the kernel, so it works in whatever process the thread runs in and user
// mode cannot use it. The caller closes it with ZwClose.
NTSTATUS OpenMountedDevices(ACCESS_MASK access, HANDLE *key) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Registry\\Machine\\System\\MountedDevices");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ZwOpenKey(key, access, &attributes);
}

struct UniqueIdMatch {
    const UCHAR *id;
    ULONG length;
};

// Marks a record for deletion when it is binary and holds exactly the wanted ID. The lengths are
// compared before the bytes, so memcmp never reads past a shorter value, and an ID that merely
// begins a longer record does not match.
ULONG DiskMatchMountedDeviceCallback(PVOID context, HANDLE, PCUNICODE_STRING, PxValueInfo *info) {
    auto *match = static_cast<UniqueIdMatch *>(context);
    bool same = info->type == REG_BINARY && info->dataLength == match->length && info->data != nullptr &&
                memcmp(info->data, match->id, match->length) == 0;
    return same ? PX_VERDICT_DELETE : PX_VERDICT_KEEP;
}

// A name that is absent, or has characters.
bool UsableName(PCUNICODE_STRING name) {
    // An empty name is refused because PutPart would leave it out and the request would silently
    // lose that condition. An odd length would cut a character in half.
    return name == nullptr || (name->Buffer != nullptr && name->Length != 0 && (name->Length & 1) == 0);
}

// The part's bytes behind the 24-byte header, at *end; offset and length go to the header.
void PutPart(PUCHAR block, ULONG *end, const void *data, USHORT length, ULONG *offset, USHORT *partLength) {
    // An absent part keeps offset and length 0 in the header, which is how the mount manager knows
    // it was not given.
    if (data == nullptr || length == 0) {
        return;
    }
    memcpy(block + *end, data, length);
    *offset = *end;
    *partLength = length;
    *end += length;
}

// A part of one point inside the answer's Size bytes.
BOOLEAN PointPart(const MOUNTMGR_MOUNT_POINTS *answer, ULONG index, ULONG MOUNTMGR_MOUNT_POINT::*offsetField,
                  USHORT MOUNTMGR_MOUNT_POINT::*lengthField, const UCHAR **part, USHORT *length) {
    if (answer == nullptr || index >= DiskMountMgrPointCount(answer)) {
        return FALSE;
    }
    // The index was checked against a count whose records all fit in the answer, so this copy
    // stays inside it.
    MOUNTMGR_MOUNT_POINT point;
    memcpy(&point, reinterpret_cast<const UCHAR *>(answer) + kPointsHead + index * sizeof(point), sizeof(point));
    ULONG offset = point.*offsetField;
    USHORT bytes = point.*lengthField;
    // Offsets count from the start of the answer. The sum is made in 64 bits: offset 0xFFFFFFF0
    // with 0x20 bytes would wrap to 0x10 in 32 bits and pass. A length of 0 means that the point
    // has no such part.
    if (bytes == 0 || (ULONGLONG)offset + bytes > answer->Size) {
        return FALSE;
    }
    *part = reinterpret_cast<const UCHAR *>(answer) + offset;
    *length = bytes;
    return TRUE;
}

} // namespace

NTSTATUS DiskMountMgrSendIoctl(ULONG code, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                               ULONG_PTR *returned) {
    UNICODE_STRING name = RTL_CONSTANT_STRING(MOUNTMGR_DEVICE_NAME);
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = PxGetDeviceByName(&name, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxSendIoctl(device, 0, code, input, inputLength, output, outputLength, returned);
    // The reference is held until the request has ended, so that the device stays while it is
    // used.
    PxDereferenceObject(device);
    return status;
}

// Sends one request about the points that match a link name, a device name, a unique ID or a mix
// of them, in at most two tries. answer may be null when only the status matters. It is written on
// success alone, so a caller should set it to null beforehand.
NTSTATUS DiskMountMgrPointRequest(ULONG code, PCUNICODE_STRING linkName, PCUNICODE_STRING deviceName,
                                  const UCHAR *uniqueId, USHORT uniqueIdLength, PMOUNTMGR_MOUNT_POINTS *answer) {
    // At least one condition is required, because the mount manager takes a record with none as
    // meaning every mount point. An ID and its length must be given together or not at all.
    if ((linkName == nullptr && deviceName == nullptr && uniqueId == nullptr) ||
        (uniqueId == nullptr) != (uniqueIdLength == 0) || !UsableName(linkName) || !UsableName(deviceName)) {
        return STATUS_INVALID_PARAMETER;
    }
    USHORT deviceBytes = deviceName != nullptr ? deviceName->Length : 0;
    USHORT linkBytes = linkName != nullptr ? linkName->Length : 0;
    // Exactly what the PutPart calls below write. A device name of 46 bytes and an ID of 16 make
    // 24 + 46 + 16 = 86: the name starts at 24, the ID at 70.
    ULONG size = sizeof(MOUNTMGR_MOUNT_POINT) + deviceBytes + uniqueIdLength + linkBytes;
    auto *input = static_cast<PUCHAR>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
    if (input == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MOUNTMGR_MOUNT_POINT point = {};
    ULONG end = sizeof(point);
    PutPart(input, &end, deviceName != nullptr ? deviceName->Buffer : nullptr, deviceBytes, &point.DeviceNameOffset,
            &point.DeviceNameLength);
    PutPart(input, &end, uniqueId, uniqueIdLength, &point.UniqueIdOffset, &point.UniqueIdLength);
    PutPart(input, &end, linkName != nullptr ? linkName->Buffer : nullptr, linkBytes, &point.SymbolicLinkNameOffset,
            &point.SymbolicLinkNameLength);
    // The header goes in last, since its offsets are known only once the parts are placed.
    memcpy(input, &point, sizeof(point));

    // Aligned because it is read as a MOUNTMGR_MOUNT_POINTS, and zeroed so that a Size the driver
    // did not write reads as 0 and not as stack contents.
    alignas(8) UCHAR first[kFirstAnswerBytes] = {};
    PMOUNTMGR_MOUNT_POINTS whole = nullptr;
    NTSTATUS status = DiskMountMgrSendIoctl(code, input, size, first, sizeof(first), nullptr);
    if (status == STATUS_BUFFER_OVERFLOW) {
        ULONG needed = reinterpret_cast<PMOUNTMGR_MOUNT_POINTS>(first)->Size;
        // The floor leaves room for points that appear between the two requests. An answer that
        // outgrows even this block fails, as there is no further try.
        needed = needed < kLeastRetryBytes ? kLeastRetryBytes : needed;
        whole = static_cast<PMOUNTMGR_MOUNT_POINTS>(PxAllocHook(needed, PX_TAG_COPY, PagedPool));
        status = whole != nullptr ? DiskMountMgrSendIoctl(code, input, size, whole, needed, nullptr)
                                  : STATUS_INSUFFICIENT_RESOURCES;
    } else if (NT_SUCCESS(status) && answer != nullptr) {
        // A small answer gets a block of its own size, within the 32 bytes it came in.
        ULONG bytes = reinterpret_cast<PMOUNTMGR_MOUNT_POINTS>(first)->Size;
        bytes = bytes < kPointsHead ? kPointsHead : bytes > sizeof(first) ? sizeof(first) : bytes;
        whole = static_cast<PMOUNTMGR_MOUNT_POINTS>(PxAllocCopy(first, bytes));
        if (whole == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            // The readers measure everything against Size, so it must be the block's true length.
            // An answer claiming 100 bytes is cut to 32 here, and its Size with it.
            whole->Size = bytes;
        }
    }
    PxFree(input);
    if (NT_SUCCESS(status) && answer != nullptr) {
        *answer = whole;
    } else {
        // Also reached on success when the caller wanted no answer but the retry needed a block
        // for it.
        PxFree(whole);
    }
    return status;
}

// Gives the number of points only when all their records fit in Size, else 0, so that a loop over
// a malformed answer does nothing. Three points need 8 + 3 * 24 = 80 bytes; with a Size of 79 the
// count is 0. Names are not covered here: PointPart checks each one.
ULONG DiskMountMgrPointCount(const MOUNTMGR_MOUNT_POINTS *answer) {
    if (answer == nullptr || answer->Size < kPointsHead) {
        return 0;
    }
    ULONGLONG needed = kPointsHead + (ULONGLONG)answer->NumberOfMountPoints * sizeof(MOUNTMGR_MOUNT_POINT);
    return needed <= answer->Size ? answer->NumberOfMountPoints : 0;
}

// The link points into the answer and is not a copy: it is valid until the answer is freed and has
// no terminator. A part with an odd length or address is refused, since it could not be read as
// characters.
BOOLEAN DiskMountMgrPointLink(const MOUNTMGR_MOUNT_POINTS *answer, ULONG index, PUNICODE_STRING link) {
    const UCHAR *part = nullptr;
    USHORT length = 0;
    if (link == nullptr ||
        !PointPart(answer, index, &MOUNTMGR_MOUNT_POINT::SymbolicLinkNameOffset,
                   &MOUNTMGR_MOUNT_POINT::SymbolicLinkNameLength, &part, &length) ||
        (length & 1) != 0 || ((ULONG_PTR)part & 1) != 0) {
        return FALSE;
    }
    link->Buffer = reinterpret_cast<PWSTR>(const_cast<UCHAR *>(part));
    link->Length = link->MaximumLength = length;
    return TRUE;
}

// The ID is not copied either and lives as long as the answer.
BOOLEAN DiskMountMgrPointUniqueId(const MOUNTMGR_MOUNT_POINTS *answer, ULONG index, const UCHAR **id, USHORT *length) {
    return id != nullptr && length != nullptr &&
           PointPart(answer, index, &MOUNTMGR_MOUNT_POINT::UniqueIdOffset, &MOUNTMGR_MOUNT_POINT::UniqueIdLength, id,
                     length);
}

// Asks the mount manager to link the letter to the device. The link name is made here and freed on
// both ways out.
NTSTATUS DiskMountMgrCreatePoint(PCUNICODE_STRING deviceName, WCHAR letter) {
    if (deviceName == nullptr || deviceName->Buffer == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PUNICODE_STRING linkName = nullptr;
    NTSTATUS status = PxNewSessionLinkName(letter, &linkName);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG size = sizeof(MOUNTMGR_CREATE_POINT_INPUT) + deviceName->Length + linkName->Length;
    auto *input = static_cast<PUCHAR>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
    if (input == nullptr) {
        PxFreeString(&linkName);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    MOUNTMGR_CREATE_POINT_INPUT header = {};
    // The device name follows the 8-byte header and the link name follows the device name. With a
    // device name of 46 bytes the link name starts at 8 + 46 = 54.
    header.DeviceNameOffset = sizeof(header);
    header.DeviceNameLength = deviceName->Length;
    header.SymbolicLinkNameOffset = (USHORT)(sizeof(header) + deviceName->Length);
    header.SymbolicLinkNameLength = linkName->Length;
    memcpy(input, &header, sizeof(header));
    memcpy(input + header.DeviceNameOffset, deviceName->Buffer, deviceName->Length);
    memcpy(input + header.SymbolicLinkNameOffset, linkName->Buffer, linkName->Length);
    status = DiskMountMgrSendIoctl(IOCTL_MOUNTMGR_CREATE_POINT, input, size, nullptr, 0, nullptr);
    PxFree(input);
    PxFreeString(&linkName);
    return status;
}

// Finds the device's drive letter among its mount points. A failed query is reported as success
// with letter 0, just like a device without a letter, so callers must look at the letter and not
// at the status.
NTSTATUS DiskMountMgrQueryLetter(PCUNICODE_STRING deviceName, WCHAR *letter) {
    if (letter != nullptr) {
        *letter = 0;
    }
    PMOUNTMGR_MOUNT_POINTS answer = nullptr;
    if (deviceName == nullptr ||
        !NT_SUCCESS(DiskMountMgrPointRequest(IOCTL_MOUNTMGR_QUERY_POINTS, nullptr, deviceName, nullptr, 0, &answer))) {
        return STATUS_SUCCESS;
    }
    WCHAR lowest = 0;
    for (ULONG index = 0; index < DiskMountMgrPointCount(answer); index++) {
        UNICODE_STRING link;
        if (DiskMountMgrPointLink(answer, index, &link) && PxIsDosPath(&link)) {
            // The letter stands before the final colon: \DosDevices\E: has 14 characters, so the
            // index is 14 - 2 = 12. Upper case makes the comparison below independent of how the
            // link was written.
            WCHAR found = RtlUpcaseUnicodeChar(link.Buffer[link.Length / sizeof(WCHAR) - 2]);
            // Of several letters the lowest wins, so the result does not depend on the order of
            // the points.
            if (lowest == 0 || found < lowest) {
                lowest = found;
            }
        }
    }
    PxFree(answer);
    if (letter != nullptr) {
        *letter = lowest;
    }
    return STATUS_SUCCESS;
}

NTSTATUS DiskMountMgrNotifyArrival(PCUNICODE_STRING deviceName) {
    if (deviceName == nullptr || deviceName->Buffer == nullptr || deviceName->Length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // The length field and the characters, without a terminator: a name of 46 bytes makes 2 + 46 =
    // 48.
    ULONG size = offsetof(MOUNTMGR_TARGET_NAME, DeviceName) + deviceName->Length;
    auto *input = static_cast<PUCHAR>(PxAllocHook(size, PX_TAG_COPY, PagedPool));
    if (input == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    USHORT length = deviceName->Length;
    memcpy(input, &length, sizeof(length));
    memcpy(input + offsetof(MOUNTMGR_TARGET_NAME, DeviceName), deviceName->Buffer, length);
    NTSTATUS status =
        DiskMountMgrSendIoctl(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, input, size, nullptr, 0, nullptr);
    PxFree(input);
    return status;
}

// Writes a unique ID as the binary record of a link name. uniqueId must point to at least
// DISK_UNIQUE_ID_BYTES bytes, as no length is passed that could be checked.
NTSTATUS DiskSetMountedDeviceValue(PCUNICODE_STRING linkName, const UCHAR *uniqueId) {
    if (uniqueId == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenMountedDevices(kKeyWrite, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Without a link name the ID goes into the key's unnamed value.
    UNICODE_STRING unnamed = {0, 0, nullptr};
    status = ZwSetValueKey(key, const_cast<PUNICODE_STRING>(linkName != nullptr ? linkName : &unnamed), 0, REG_BINARY,
                           const_cast<UCHAR *>(uniqueId), DISK_UNIQUE_ID_BYTES);
    ZwClose(key);
    return status;
}

// Writes a record with the type and bytes given, so what DiskQueryMountedDeviceValue read earlier
// can be put back unchanged. Null data is accepted only with length 0, an empty value.
NTSTATUS DiskRestoreMountedDeviceValue(PCUNICODE_STRING linkName, ULONG type, const VOID *data, ULONG length) {
    if (linkName == nullptr || (data == nullptr && length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenMountedDevices(kKeyWrite, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = ZwSetValueKey(key, const_cast<PUNICODE_STRING>(linkName), 0, type, const_cast<VOID *>(data), length);
    ZwClose(key);
    return status;
}

NTSTATUS DiskQueryMountedDeviceValue(PCUNICODE_STRING linkName, ULONG *type, PVOID *data, ULONG *length) {
    if (linkName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenMountedDevices(KEY_QUERY_VALUE, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    status = PxQueryValueData(key, linkName, type, data, length);
    ZwClose(key);
    return status;
}

NTSTATUS DiskDeleteMountedDeviceValue(PCUNICODE_STRING linkName) {
    if (linkName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenMountedDevices(kKeyDelete, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Goes by name alone, whatever the record holds; DiskForgetUniqueId is the way to delete by
    // content.
    status = PxDeleteValue(key, linkName);
    ZwClose(key);
    return status;
}

// Walks the whole key, because one ID can stand under several names, such as a drive letter and a
// volume name. A length of 0 is refused, as an empty ID says nothing about which records are
// meant.
NTSTATUS DiskForgetUniqueId(const UCHAR *uniqueId, ULONG length) {
    if (uniqueId == nullptr || length == 0) {
        return STATUS_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    NTSTATUS status = OpenMountedDevices(kKeyWalk, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UniqueIdMatch match = {uniqueId, length};
    status = PxDeleteValuesMatching(key, PX_VERDICT_KEEP, nullptr, DiskMatchMountedDeviceCallback, &match);
    ZwClose(key);
    return status;
}
