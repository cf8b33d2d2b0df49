// Reading and writing the storage device under a volume: whole sectors, by synchronous
// requests the device answers like any other.
#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

// A device that reports less than 512, zero included, counts as having 512-byte sectors, so the
// divisions by this value never meet a zero.
ULONGLONG SectorOf(PDEVICE_OBJECT device) {
    return device->SectorSize >= 512 ? device->SectorSize : 512;
}

// One synchronous IRP_MJ_READ or IRP_MJ_WRITE; *moved is the count of bytes it moved.
NTSTATUS Transfer(PDEVICE_OBJECT device, ULONG major, UCHAR *buffer, ULONG length, ULONGLONG offset, ULONG_PTR *moved) {
    // The event and the status block live on this stack and the request writes to them, so a
    // pending request must be waited for before returning. Its final status is then in iosb, not
    // in what IoCallDriver returned.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)offset;
    PIRP irp = IoBuildSynchronousFsdRequest(major, device, buffer, length, &at, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    *moved = iosb.Information;
    return status;
}

} // namespace

// Takes any byte range, reads the whole sectors around it and cuts the range out. With 512-byte
// sectors, 4 bytes at offset 510 read bytes 0 to 1023 and skip the first 510. On failure *out is
// left as it was.
NTSTATUS ReadDevice(PDEVICE_OBJECT device, ULONGLONG offset, ULONG length, Bytes *out) {
    const ULONGLONG sector = SectorOf(device);
    ULONGLONG first = offset / sector * sector;
    ULONGLONG end = offset + length;
    // The first test catches a sum that wrapped, the second leaves room for rounding up to a
    // sector.
    if (end < offset || end > ~0ULL - sector)
        return STATUS_INVALID_PARAMETER;
    end = (end + sector - 1) / sector * sector;
    // Rounding adds less than one sector at each end, hence the two sectors above the limit.
    if (end - first > MaximumMetadataRead + 2 * sector)
        return STATUS_INVALID_PARAMETER;
    Bytes whole((size_t)(end - first));
    ULONG_PTR moved = 0;
    NTSTATUS status = Transfer(device, IRP_MJ_READ, whole.data(), (ULONG)whole.size(), first, &moved);
    if (!NT_SUCCESS(status))
        return status;
    if (moved != whole.size())
        return STATUS_END_OF_FILE;
    size_t skip = (size_t)(offset - first);
    out->assign(whole.begin() + skip, whole.begin() + skip + length);
    return STATUS_SUCCESS;
}

// Unlike ReadDevice this does not round: offset and size must already be whole sectors. To change
// a few bytes, read the sector first, as RestoreFatMark does.
NTSTATUS WriteDeviceSectors(PDEVICE_OBJECT device, ULONGLONG offset, Bytes data) {
    const ULONGLONG sector = SectorOf(device);
    if (offset % sector != 0 || data.empty() || data.size() % sector != 0 || data.size() > MaximumMetadataRead)
        return STATUS_INVALID_PARAMETER;
    ULONG_PTR moved = 0;
    NTSTATUS status = Transfer(device, IRP_MJ_WRITE, data.data(), (ULONG)data.size(), offset, &moved);
    if (NT_SUCCESS(status) && moved != data.size())
        return STATUS_END_OF_FILE;
    return status;
}

} // namespace tvnt::fsstandin
