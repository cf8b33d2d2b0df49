// Reading the storage device under a volume: whole sectors, by a synchronous read the
// device answers like any other.
#include "fs_standin.h"

namespace tvnt::fsstandin {

// Widens the requested byte range to whole sectors, reads it with one synchronous IRP and copies
// only the requested bytes to out. With 512-byte sectors, offset 700 and length 100 read bytes 512
// to 1023 and skip 188.
NTSTATUS ReadDevice(PDEVICE_OBJECT device, ULONGLONG offset, ULONG length, Bytes *out) {
    const ULONGLONG sector = device->SectorSize >= 512 ? device->SectorSize : 512;
    ULONGLONG first = offset / sector * sector;
    ULONGLONG end = offset + length;
    // The second test leaves room for the rounding below, where end + sector - 1 must not wrap.
    if (end < offset || end > ~0ULL - sector)
        return STATUS_INVALID_PARAMETER;
    end = (end + sector - 1) / sector * sector;
    if (end - first > MaximumMetadataRead + 2 * sector)
        return STATUS_INVALID_PARAMETER;
    Bytes whole((size_t)(end - first));
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)first;
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, whole.data(), (ULONG)whole.size(), &at, &event, &iosb);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    NTSTATUS status = IoCallDriver(device, irp);
    // A pending read still uses the event, iosb and whole, so the function may not return before
    // the wait ends.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = iosb.Status;
    }
    if (!NT_SUCCESS(status))
        return status;
    if (iosb.Information != whole.size())
        return STATUS_END_OF_FILE;
    size_t skip = (size_t)(offset - first);
    out->assign(whole.begin() + skip, whole.begin() + skip + length);
    return STATUS_SUCCESS;
}

} // namespace tvnt::fsstandin
