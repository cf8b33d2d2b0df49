// Reading MOUNTMGR_MOUNT_POINT inputs and writing MOUNTMGR_MOUNT_POINTS answers.
#include "system/mountmgr/mount_manager.h"

#include <cstring>

namespace tvnt::mountmgr {
namespace {

// Translates between the packed records of a mount manager request and the values the manager
// works with. Reading copies out the fixed record, then takes each part whose length is not zero,
// once its offset and length are checked against the input. Writing first adds up the size of the
// whole answer, then lays out the header, the entry array and behind it the data that the entries
// refer to by offset. The criteria own copies of their text and ids, so a caller may have the
// answer written over the request's own buffer.
bool InInput(ULONG inputLength, ULONG offset, ULONG length) {
    return (ULONGLONG)offset + length <= inputLength;
}

// Keeps the names that follow an id of odd length on a WCHAR boundary: 5 bytes take up 6, and 4
// stay 4.
ULONG Even(ULONG bytes) {
    return (bytes + 1) & ~1u;
}

// Appends the bytes at the answer's end; the entry gets their offset and length.
void Put(UCHAR *output, ULONG *end, const void *data, ULONG bytes, ULONG *offset, USHORT *length) {
    // The entry keeps the zero offset and length it was initialised with, which ReadCriteria
    // likewise takes as a part not given.
    if (bytes == 0)
        return;
    std::memcpy(output + *end, data, bytes);
    *offset = *end;
    *length = (USHORT)bytes;
    *end += Even(bytes);
}

} // namespace

bool ReadName(const UCHAR *input, ULONG inputLength, ULONG offset, ULONG length, std::u16string *name) {
    // An odd length would cut a WCHAR in half. Unique ids are plain bytes and therefore do not
    // come through here.
    if (length == 0 || (length & 1) || !InInput(inputLength, offset, length))
        return false;
    name->resize(length / sizeof(WCHAR));
    std::memcpy(name->data(), input + offset, length);
    return true;
}

NTSTATUS ReadCriteria(const UCHAR *input, ULONG inputLength, PointCriteria *criteria) {
    if (input == nullptr || inputLength < sizeof(MOUNTMGR_MOUNT_POINT))
        return STATUS_INVALID_PARAMETER;
    MOUNTMGR_MOUNT_POINT point;
    std::memcpy(&point, input, sizeof(point));
    *criteria = {};
    std::u16string name;
    if (point.SymbolicLinkNameLength != 0) {
        if (!ReadName(input, inputLength, point.SymbolicLinkNameOffset, point.SymbolicLinkNameLength, &name))
            return STATUS_INVALID_PARAMETER;
        criteria->Link = name;
    }
    if (point.DeviceNameLength != 0) {
        if (!ReadName(input, inputLength, point.DeviceNameOffset, point.DeviceNameLength, &name))
            return STATUS_INVALID_PARAMETER;
        criteria->DeviceName = name;
    }
    if (point.UniqueIdLength != 0) {
        if (!InInput(inputLength, point.UniqueIdOffset, point.UniqueIdLength))
            return STATUS_INVALID_PARAMETER;
        const UCHAR *id = input + point.UniqueIdOffset;
        criteria->UniqueId = Bytes(id, id + point.UniqueIdLength);
    }
    return STATUS_SUCCESS;
}

NTSTATUS WriteAnswer(const std::vector<MountPoint> &points, UCHAR *output, ULONG outputLength, ULONG_PTR *information) {
    *information = 0;
    if (output == nullptr || outputLength < sizeof(MOUNTMGR_MOUNT_POINTS))
        return STATUS_INVALID_PARAMETER;
    // Summed in 64 bits so that the limit check below sees a total that a ULONG could not hold.
    ULONGLONG size = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) + points.size() * sizeof(MOUNTMGR_MOUNT_POINT);
    for (const MountPoint &point : points) {
        size += Even((ULONG)(point.Link.size() * sizeof(WCHAR))) + Even((ULONG)point.UniqueId.size()) +
                Even((ULONG)(point.DeviceName.size() * sizeof(WCHAR)));
    }
    if (size > 0xFFFFFFFFull)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(output, 0, outputLength);
    // Size and count are written before the fit is tested, so a caller with too small an output
    // still learns how much to bring.
    ULONG header[2] = {(ULONG)size, (ULONG)points.size()};
    std::memcpy(output, header, sizeof(header));
    if (size > outputLength) {
        *information = sizeof(MOUNTMGR_MOUNT_POINTS);
        return STATUS_BUFFER_OVERFLOW;
    }
    // Data starts right behind the entry array. Put advances by the same even sizes that were
    // summed above, so end finishes exactly at size.
    ULONG end = offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) + (ULONG)(points.size() * sizeof(MOUNTMGR_MOUNT_POINT));
    for (size_t i = 0; i < points.size(); i++) {
        const MountPoint &point = points[i];
        MOUNTMGR_MOUNT_POINT entry = {};
        Put(output, &end, point.Link.data(), (ULONG)(point.Link.size() * sizeof(WCHAR)), &entry.SymbolicLinkNameOffset,
            &entry.SymbolicLinkNameLength);
        Put(output, &end, point.UniqueId.data(), (ULONG)point.UniqueId.size(), &entry.UniqueIdOffset,
            &entry.UniqueIdLength);
        Put(output, &end, point.DeviceName.data(), (ULONG)(point.DeviceName.size() * sizeof(WCHAR)),
            &entry.DeviceNameOffset, &entry.DeviceNameLength);
        std::memcpy(output + offsetof(MOUNTMGR_MOUNT_POINTS, MountPoints) + i * sizeof(entry), &entry, sizeof(entry));
    }
    *information = size;
    return STATUS_SUCCESS;
}

} // namespace tvnt::mountmgr
