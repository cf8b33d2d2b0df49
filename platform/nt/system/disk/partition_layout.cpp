// A partition table as the disk stack's callers see it: the drive layout and partition
// records of the partition-information controls, and IoReadPartitionTableEx, which reads a
// disk's table from the device itself.
#include <nt/ntdddisk.h>

#include "nt/kernel.h"
#include "system/disk/partition_table.h"

namespace tvnt::disk {

// Turns a parsed partition table into the fixed-layout records callers expect.
// IoReadPartitionTableEx asks the device for its geometry, hands ReadPartitionTable a reader that
// turns each read into a synchronous IRP, then sizes a pool block with DriveLayoutSize and fills
// it through DescribeLayout, which calls DescribePartition per entry. DriveLayoutSize and
// DescribeLayout must be given the same table, since the first fixes how much memory the second
// writes.
constexpr ULONG LayoutTag = MakePoolTag("Lay ");

void DescribePartition(PARTITION_STYLE style, ULONG sectorSize, const Partition &part, PARTITION_INFORMATION_EX &info) {
    info.PartitionStyle = style;
    info.StartingOffset.QuadPart = (LONGLONG)part.Offset;
    info.PartitionLength.QuadPart = (LONGLONG)part.Length;
    info.PartitionNumber = part.Number;
    if (style == PARTITION_STYLE_GPT) {
        info.Gpt.PartitionType = part.Type;
        info.Gpt.PartitionId = part.Id;
        info.Gpt.Attributes = part.Attributes;
        RtlCopyMemory(info.Gpt.Name, part.Name, sizeof(part.Name));
    } else {
        info.Mbr.PartitionType = part.MbrType;
        info.Mbr.BootIndicator = part.Boot;
        info.Mbr.RecognizedPartition = TRUE;
        // The partition's start counted in sectors: offset 1048576 with 512-byte sectors gives
        // 2048.
        info.Mbr.HiddenSectors = (ULONG)(part.Offset / sectorSize);
    }
}

ULONG DriveLayoutSize(const PartitionTable &table) {
    const ULONG count = (ULONG)table.Partitions.size();
    // The header is measured up to PartitionEntry because the structure already declares one entry
    // inside itself. An empty table still gets that one entry, and three partitions get three.
    return (ULONG)offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry) +
           (count != 0 ? count : 1) * (ULONG)sizeof(PARTITION_INFORMATION_EX);
}

void DescribeLayout(const PartitionTable &table, ULONG sectorSize, DRIVE_LAYOUT_INFORMATION_EX *layout) {
    // Clearing the whole block first leaves no stale pool bytes in padding, in the unused half of
    // each union or in the spare entry of an empty table.
    RtlZeroMemory(layout, DriveLayoutSize(table));
    layout->PartitionStyle = table.Style;
    layout->PartitionCount = (ULONG)table.Partitions.size();
    if (table.Style == PARTITION_STYLE_GPT)
        layout->Gpt.DiskId = table.DiskId;
    else
        layout->Mbr.Signature = table.MbrSignature;
    for (size_t i = 0; i < table.Partitions.size(); i++)
        DescribePartition(table.Style, sectorSize, table.Partitions[i], layout->PartitionEntry[i]);
}

namespace {

// One synchronous request to the device, into (or out of) a buffer of the caller's.
NTSTATUS Ask(PDEVICE_OBJECT device, PIRP irp, KEVENT *done, IO_STATUS_BLOCK *io) {
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The event and status block live on the caller's stack, so a pending request must finish
    // before returning; the wait is therefore not alertable and has no timeout.
    if (IoCallDriver(device, irp) == STATUS_PENDING)
        KeWaitForSingleObject(done, Executive, KernelMode, FALSE, nullptr);
    return io->Status;
}

NTSTATUS ReadDevice(PDEVICE_OBJECT device, ULONGLONG offset, ULONG count, UCHAR *buffer) {
    // The transfer goes through nonpaged memory, wherever the caller's buffer lies, and that
    // buffer is written only after a complete read.
    auto *bounce = static_cast<UCHAR *>(ExAllocatePoolWithTag(NonPagedPoolNx, count, LayoutTag));
    if (bounce == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    LARGE_INTEGER at = {.QuadPart = (LONGLONG)offset};
    NTSTATUS status =
        Ask(device, IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, bounce, count, &at, &done, &io), &done, &io);
    // A short transfer counts as a failure, so the parser never sees a partly filled sector.
    if (NT_SUCCESS(status) && io.Information != count)
        status = STATUS_END_OF_FILE;
    if (NT_SUCCESS(status))
        RtlCopyMemory(buffer, bounce, count);
    ExFreePoolWithTag(bounce, LayoutTag);
    return status;
}

} // namespace
} // namespace tvnt::disk

using namespace tvnt::disk;

extern "C" NTSTATUS IoReadPartitionTableEx(PDEVICE_OBJECT DeviceObject, PDRIVE_LAYOUT_INFORMATION_EX *DriveLayout) {
    if (DeviceObject == nullptr || DriveLayout == nullptr)
        return STATUS_INVALID_PARAMETER;
    *DriveLayout = nullptr;
    DISK_GEOMETRY_EX_FULL geometry = {};
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io = {};
    NTSTATUS status = Ask(DeviceObject,
                          IoBuildDeviceIoControlRequest(IOCTL_DISK_GET_DRIVE_GEOMETRY_EX, DeviceObject, nullptr, 0,
                                                        &geometry, sizeof geometry, FALSE, &done, &io),
                          &done, &io);
    if (!NT_SUCCESS(status))
        return status;
    const ULONG sector = geometry.Geometry.BytesPerSector;
    // The first 32 bytes are the 24-byte geometry and the 8-byte disk size; a shorter answer would
    // leave the size unset.
    if (io.Information < 32 || sector < 512 || sector % 512 != 0 || geometry.DiskSize.QuadPart <= 0)
        return STATUS_DEVICE_DATA_ERROR;
    DiskReader read = [DeviceObject](ULONGLONG offset, ULONG count, UCHAR *buffer) {
        return ReadDevice(DeviceObject, offset, count, buffer);
    };
    PartitionTable table;
    // A disk without a valid table succeeds here too, and the caller then gets a RAW layout with
    // no partitions.
    status = ReadPartitionTable(read, (ULONGLONG)geometry.DiskSize.QuadPart, sector, &table);
    if (!NT_SUCCESS(status))
        return status;
    // On success this block passes to the caller, who must free it; on every failure the output
    // pointer stays null.
    auto *layout = static_cast<PDRIVE_LAYOUT_INFORMATION_EX>(
        ExAllocatePoolWithTag(NonPagedPoolNx, DriveLayoutSize(table), LayoutTag));
    if (layout == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    DescribeLayout(table, sector, layout);
    *DriveLayout = layout;
    return STATUS_SUCCESS;
}
