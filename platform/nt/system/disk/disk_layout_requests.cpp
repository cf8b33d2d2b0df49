// The requests that change a disk's partition table: a partition grown into the sectors behind
// it (IOCTL_DISK_GROW_PARTITION) and a new MBR (IOCTL_DISK_SET_DRIVE_LAYOUT_EX). The table is
// written through SRBs and then read again, so that the volumes follow it: a grown partition's
// volume answers its new length, a new partition's volume arrives, a dropped one leaves.
#include "system/disk/disk_class.h"

namespace tvnt::disk {
namespace {

NTSTATUS CompleteLayout(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

PartitionTable TableOf(DiskExtension *disk) {
    std::lock_guard guard(disk->Lock);
    return disk->Table;
}

} // namespace

NTSTATUS GrowPartitionRequest(DiskExtension *disk, PIRP irp) {
    const auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    const PVOID input = irp->AssociatedIrp.SystemBuffer;
    if (input == nullptr || parameters.InputBufferLength < sizeof(DISK_GROW_PARTITION))
        return CompleteLayout(irp, STATUS_INFO_LENGTH_MISMATCH);
    const DISK_GROW_PARTITION grow = *static_cast<const DISK_GROW_PARTITION *>(input);
    std::lock_guard layout(disk->Layout);
    ULONGLONG size;
    ULONG sector;
    Capacity(disk, &size, &sector);
    NTSTATUS status = GrowPartition(SectorReader(disk), SectorWriter(disk), size, sector, TableOf(disk),
                                    grow.PartitionNumber, grow.BytesToGrow.QuadPart);
    if (NT_SUCCESS(status))
        status = RereadPartitions(disk);
    return CompleteLayout(irp, status);
}

// An MBR layout's first four entries are the MBR's four slots, in order; an entry of type 0
// leaves its slot empty. Logical drives (a nonzero entry past the fourth) and GUID partition
// tables are not written.
NTSTATUS SetDriveLayoutRequest(DiskExtension *disk, PIRP irp) {
    const auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    const auto *layout = static_cast<const DRIVE_LAYOUT_INFORMATION_EX *>(irp->AssociatedIrp.SystemBuffer);
    const ULONG head = (ULONG)offsetof(DRIVE_LAYOUT_INFORMATION_EX, PartitionEntry);
    if (layout == nullptr || parameters.InputBufferLength < head ||
        (parameters.InputBufferLength - head) / sizeof(PARTITION_INFORMATION_EX) < layout->PartitionCount)
        return CompleteLayout(irp, STATUS_INFO_LENGTH_MISMATCH);
    if (layout->PartitionStyle != PARTITION_STYLE_MBR)
        return CompleteLayout(irp, STATUS_NOT_SUPPORTED);
    std::vector<MbrSlot> slots;
    for (ULONG i = 0; i < layout->PartitionCount; i++) {
        const PARTITION_INFORMATION_EX &entry = layout->PartitionEntry[i];
        if (i >= 4) {
            if (entry.Mbr.PartitionType != 0)
                return CompleteLayout(irp, STATUS_NOT_SUPPORTED);
            continue;
        }
        slots.push_back({(ULONGLONG)entry.StartingOffset.QuadPart, (ULONGLONG)entry.PartitionLength.QuadPart,
                         entry.Mbr.PartitionType, entry.Mbr.BootIndicator});
    }
    std::lock_guard guard(disk->Layout);
    ULONGLONG size;
    ULONG sector;
    Capacity(disk, &size, &sector);
    NTSTATUS status = WriteMbr(SectorReader(disk), SectorWriter(disk), size, sector, layout->Mbr.Signature, slots);
    if (NT_SUCCESS(status))
        status = RereadPartitions(disk);
    return CompleteLayout(irp, status);
}

} // namespace tvnt::disk
