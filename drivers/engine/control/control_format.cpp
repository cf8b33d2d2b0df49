// IOCTL_TV_FORMAT_VOLUME: a live volume gets a new file system.
#include "control/control_handlers.h"
#include "formatting/format_mounted.h"
#include "volume/partition_walk.h"
#include "pool.h"
#include "volume/volume.h"

namespace {

// Every partition in walk order, or the one the request names (0: the first found).
NTSTATUS FormatPortDisk(TvVolume *volume, const TvFormatVolumeRequest &head, PCSTR label) {
    // The walk calls the callback with this one format record for each volume it visits, so the
    // record and the label must outlive the walk.
    if (head.Partition == TV_ALL_PARTITIONS) {
        FormattingPartitionFormat format = {head.FormatOptions, head.FormatSpec, label, 0};
        return VolForEachDiskVolume(volume, FormattingFormatPartitionCallback, &format);
    }
    STORAGE_DEVICE_NUMBER number = {};
    NTSTATUS status = DiskGetDeviceNumber(volume->device, &number);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PDEVICE_OBJECT partition = nullptr;
    DiskPartitionSummary summary = {};
    // Partition 0 is passed as DISK_ANY, while 3, for example, is passed as 3. On success the
    // partition's device comes back referenced.
    status = DiskFindPartitionVolume(number.DeviceNumber, head.Partition == 0 ? DISK_ANY : head.Partition,
                                     number.DeviceType, &partition, &summary);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Start and length come from the partition found, so the format is confined to that part of
    // the disk's store.
    status = FormattingFormatMounted(volume, partition, head.FormatOptions, head.FormatSpec, label,
                                     (ULONGLONG)summary.startingOffset, (ULONGLONG)summary.length);
    // Dropped whether or not the format succeeded, and only after it has finished using the
    // device.
    ObfDereferenceObject(partition);
    return status;
}

} // namespace

NTSTATUS CtlFormatVolume(CtlRequest &request, ULONG_PTR *) {
    auto head = CtlRead<TvFormatVolumeRequest>(request);
    PCHAR label = nullptr;
    NTSTATUS status = CtlCopyLabel(request, sizeof(TvFormatVolumeRequest), head.LabelLength, &label);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if ((VolState(request.volume) & TV_STATE_PORT_DISK) != 0) {
        status = FormatPortDisk(request.volume, head, label);
    } else {
        // No partition device, and zeros for offset and length: the volume is formatted as a
        // whole.
        status = FormattingFormatMounted(request.volume, nullptr, head.FormatOptions, head.FormatSpec, label, 0, 0);
    }
    PxFree(label);
    // Success codes other than STATUS_SUCCESS are flattened to it; failures pass through
    // unchanged.
    return NT_SUCCESS(status) ? STATUS_SUCCESS : status;
}
