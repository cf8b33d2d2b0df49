// The partition manager's volume devices: one per partition of a started disk, named
// "\Device\HarddiskVolumeN", with a volume interface, announced to the mount manager, and
// answering the volume, partition and mount-device questions the engine and the mount
// manager ask.
#include <atomic>
#include <cstdio>

#include <nt/mountdev.h>
#include <nt/mountmgr.h>

#include "system/disk/disk_class.h"

namespace tvnt::disk {
namespace {

// Volume 1 is the host's "C:"; partitions count on from 2.
std::atomic<ULONG> NextVolumeNumber{2};

NTSTATUS CompleteVolume(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Returns no status: without a mount manager, or without memory, the volume exists all the same
// but is not announced.
void Announce(VolumeExtension *volume) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, MOUNTMGR_DEVICE_NAME);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT manager = nullptr;
    if (!NT_SUCCESS(IoGetDeviceObjectPointer(&name, FILE_READ_ATTRIBUTES, &file, &manager)))
        return;
    // Lengths are in bytes and no terminator is sent. "\Device\HarddiskVolume2" is 23 characters,
    // 46 bytes, and with the 2-byte length field before it the request is 48 bytes.
    const ULONG size = (ULONG)(offsetof(MOUNTMGR_TARGET_NAME, DeviceName) + volume->Name.Length);
    auto *target = static_cast<PMOUNTMGR_TARGET_NAME>(ExAllocatePoolWithTag(NonPagedPoolNx, size, PoolTag));
    if (target != nullptr) {
        target->DeviceNameLength = volume->Name.Length;
        RtlCopyMemory(target->DeviceName, volume->Name.Buffer, volume->Name.Length);
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IO_STATUS_BLOCK io = {};
        PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_MOUNTMGR_VOLUME_ARRIVAL_NOTIFICATION, manager, target, size,
                                                 nullptr, 0, FALSE, &done, &io);
        // The wait is needed because the event, the status block and the target buffer all end
        // with this function. The I/O manager frees the IRP itself on completion.
        if (irp != nullptr && IoCallDriver(manager, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        ExFreePoolWithTag(target, PoolTag);
    }
    // The file object's reference is what keeps the manager's device alive, so it is dropped only
    // after the request is done.
    ObfDereferenceObject(file);
}

// A volume device for the partition, added to the disk's list, its interface enabled and
// announced to the mount manager.
NTSTATUS CreateVolume(DiskExtension *disk, const Partition &part) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = STATUS_OBJECT_NAME_COLLISION;
    ULONG number = 0;
    WCHAR text[48];
    // The status starts as a collision so that the first pass runs. Each name already taken costs
    // one number and one of 64 tries; any other failure ends the loop. The longest name, 22
    // characters plus ten digits and a terminator, fits the 48 of text.
    for (int tries = 0; tries < 64 && status == STATUS_OBJECT_NAME_COLLISION; tries++) {
        number = NextVolumeNumber.fetch_add(1);
        RtlStringCbPrintfW(text, sizeof text, u"\\Device\\HarddiskVolume%u", number);
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, text);
        status = IoCreateDevice(disk->Fdo->DriverObject, sizeof(VolumeExtension), &name, FILE_DEVICE_DISK,
                                disk->Fdo->Characteristics & FILE_REMOVABLE_MEDIA, FALSE, &device);
    }
    if (!NT_SUCCESS(status))
        return status;
    auto *volume = new (device->DeviceExtension) VolumeExtension();
    volume->Kind = 2;
    // Has to be ready before the device can be opened, since Dispatch acquires it for a volume's
    // requests.
    ExInitializeRundownProtection(&volume->Requests);
    volume->Disk = disk;
    volume->Part = part;
    volume->Start = part.Offset;
    volume->Length.store(part.Length, std::memory_order_relaxed);
    volume->VolumeNumber = number;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, text);
    // The name so far points into text on this stack, so the volume needs a copy of its own;
    // VolumeDeviceControl answers from it later.
    status = RtlDuplicateUnicodeString(0, &name, &volume->Name);
    if (!NT_SUCCESS(status)) {
        // IoDeleteDevice frees the memory but knows nothing of C++ members, so the destructor is
        // called by hand first.
        volume->~VolumeExtension();
        IoDeleteDevice(device);
        return status;
    }
    device->Flags |= DO_DIRECT_IO;
    device->StackSize = (CCHAR)(disk->Fdo->StackSize + 1); // its transfers travel down in their own IRPs
    device->SectorSize = disk->Fdo->SectorSize;
    device->AlignmentRequirement = disk->Fdo->AlignmentRequirement;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    {
        // The volume is listed only once it is fully set up, so whoever walks the list under the
        // lock finds its fields filled in.
        std::lock_guard guard(disk->Lock);
        disk->Volumes.push_back(device);
    }
    // A failed registration does not fail the volume: Interface.Buffer stays null and DeleteVolume
    // skips that step.
    if (NT_SUCCESS(IoRegisterDeviceInterface(device, &GUID_DEVINTERFACE_VOLUME, nullptr, &volume->Interface)))
        IoSetDeviceInterfaceState(&volume->Interface, TRUE);
    // Called last and without disk->Lock: the mount manager answers an arrival by asking the
    // volume for its name and unique id, and VolumeDeviceControl takes that lock.
    Announce(volume);
    return STATUS_SUCCESS;
}

// The id the mount manager keeps a volume's letter by: the disk signature and the
// partition's offset on an MBR disk, the partition's GUID on a GPT disk.
ULONG UniqueId(PARTITION_STYLE style, ULONG signature, const Partition &part, UCHAR *id) {
    // The caller's buffer must hold 24 bytes, the longer form: 8 of prefix without its terminator
    // and 16 of GUID.
    if (style == PARTITION_STYLE_GPT) {
        static const char prefix[] = "DMIO:ID:";
        RtlCopyMemory(id, prefix, 8);
        RtlCopyMemory(id + 8, &part.Id, sizeof(GUID));
        return 8 + sizeof(GUID);
    }
    // Signature and offset make 12 bytes; an offset of 1048576 is stored low byte first as 00 00
    // 10 00 00 00 00 00. The length is not part of the id, so a partition that grows keeps it.
    RtlCopyMemory(id, &signature, 4);
    RtlCopyMemory(id + 4, &part.Offset, 8);
    return 12;
}

// The volume leaves: requests on it finish first and later ones are refused, then its
// interface goes (a removal notice to whoever listens), then the device.
void DeleteVolume(PDEVICE_OBJECT device) {
    // The caller must have taken the device off disk->Volumes already and must not hold
    // disk->Lock, because a request being waited for may need that lock.
    auto *volume = static_cast<VolumeExtension *>(device->DeviceExtension);
    // From here on acquiring the protection fails, and Dispatch answers STATUS_DEVICE_REMOVED.
    ExWaitForRundownProtectionRelease(&volume->Requests);
    if (volume->Interface.Buffer != nullptr) {
        IoSetDeviceInterfaceState(&volume->Interface, FALSE);
        RtlFreeUnicodeString(&volume->Interface);
    }
    RtlFreeUnicodeString(&volume->Name);
    volume->~VolumeExtension();
    IoDeleteDevice(device);
}

} // namespace

// Callers hold disk->Layout, so two rereads cannot work from different tables at once. Volumes are
// matched to the new table by offset. If the old volumes start at 1 MiB and 100 MiB and the new
// partitions at 1 MiB and 200 MiB, the first volume stays, the second leaves and one arrives.
NTSTATUS RereadPartitions(DiskExtension *disk) {
    ULONGLONG size;
    ULONG sector;
    Capacity(disk, &size, &sector);
    PartitionTable table;
    // The disk is read before disk->Lock is taken, and a failure leaves the old table and volumes
    // as they were.
    NTSTATUS status = ReadPartitionTable(SectorReader(disk), size, sector, &table);
    if (!NT_SUCCESS(status))
        return status;
    std::vector<PDEVICE_OBJECT> gone;
    std::vector<Partition> arrived;
    {
        std::lock_guard guard(disk->Lock);
        std::vector<bool> kept(table.Partitions.size());
        std::vector<PDEVICE_OBJECT> staying;
        for (PDEVICE_OBJECT device : disk->Volumes) {
            auto *volume = static_cast<VolumeExtension *>(device->DeviceExtension);
            size_t i = 0;
            while (i < table.Partitions.size() && table.Partitions[i].Offset != volume->Part.Offset)
                i++;
            // A volume leaves when no partition starts at its offset, or when an earlier volume
            // has already claimed that partition. The bounds test comes first, so kept is not read
            // past its end.
            if (i == table.Partitions.size() || kept[i]) {
                gone.push_back(device);
                continue;
            }
            kept[i] = true;
            // The device stays but takes over the new entry whole, so its length, type, number or
            // GUID may change. Start needs no update because the offset is what matched.
            volume->Part = table.Partitions[i];
            // Transfers read Length without the lock, so it is stored apart from Part and must be
            // kept equal to it.
            volume->Length.store(volume->Part.Length, std::memory_order_relaxed);
            staying.push_back(device);
        }
        for (size_t i = 0; i < table.Partitions.size(); i++)
            if (!kept[i])
                arrived.push_back(table.Partitions[i]);
        // List and table are replaced under the same hold of the lock, so a reader does not see
        // one new and the other old.
        disk->Volumes = std::move(staying);
        disk->Table = std::move(table);
    }
    // Done outside the lock: DeleteVolume waits for running requests, which may themselves be
    // waiting for disk->Lock, and CreateVolume takes it to add to the list.
    for (PDEVICE_OBJECT device : gone)
        DeleteVolume(device);
    for (const Partition &part : arrived)
        CreateVolume(disk, part);
    return STATUS_SUCCESS;
}

void DeleteVolumes(DiskExtension *disk) {
    std::vector<PDEVICE_OBJECT> volumes;
    {
        std::lock_guard guard(disk->Lock);
        // Swapping empties the list in one step, so each device is deleted by one caller only and
        // a second call finds none. The deleting then happens without the lock.
        volumes.swap(disk->Volumes);
    }
    for (PDEVICE_OBJECT device : volumes)
        DeleteVolume(device);
}

// Dispatch holds the volume's rundown protection around this call, which keeps volume and its disk
// in place.
NTSTATUS VolumeDeviceControl(VolumeExtension *volume, PIRP irp) {
    auto &parameters = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    const ULONG room = buffer != nullptr ? parameters.OutputBufferLength : 0;
    DiskExtension *disk = volume->Disk;
    Partition part;
    PARTITION_STYLE style;
    ULONG signature, sector;
    {
        // The answers below are built from copies taken together, so offset, length and style
        // belong to the same table even if a reread follows at once.
        std::lock_guard guard(disk->Lock);
        part = volume->Part;
        style = disk->Table.Style;
        signature = disk->Table.MbrSignature;
        sector = disk->SectorSize;
    }
    // Writes the record whole or not at all; room is 0 when there is no buffer, so that case ends
    // as too small.
    auto put = [&](const auto &record) {
        if (room < sizeof(record))
            return CompleteVolume(irp, STATUS_BUFFER_TOO_SMALL);
        RtlCopyMemory(buffer, &record, sizeof(record));
        return CompleteVolume(irp, STATUS_SUCCESS, sizeof(record));
    };
    switch (parameters.IoControlCode) {
    case IOCTL_DISK_GET_LENGTH_INFO:
        return put(GET_LENGTH_INFORMATION{{.QuadPart = (LONGLONG)part.Length}});
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
        return put(STORAGE_DEVICE_NUMBER{FILE_DEVICE_DISK, disk->DiskNumber, part.Number});
    case IOCTL_DISK_GET_PARTITION_INFO_EX: {
        PARTITION_INFORMATION_EX info = {};
        DescribePartition(style, sector, part, info);
        return put(info);
    }
    case IOCTL_DISK_GET_PARTITION_INFO: {
        // The older structure has only an MBR type byte and no place for a GPT partition's GUIDs,
        // so a GPT volume refuses the question.
        if (style != PARTITION_STYLE_MBR)
            return CompleteVolume(irp, STATUS_INVALID_DEVICE_REQUEST);
        PARTITION_INFORMATION info = {};
        info.StartingOffset.QuadPart = (LONGLONG)part.Offset;
        info.PartitionLength.QuadPart = (LONGLONG)part.Length;
        // The sectors in front of the partition: an offset of 1048576 with 512-byte sectors gives
        // 2048.
        info.HiddenSectors = (ULONG)(part.Offset / sector);
        info.PartitionNumber = part.Number;
        info.PartitionType = part.MbrType;
        info.BootIndicator = part.Boot;
        info.RecognizedPartition = TRUE;
        return put(info);
    }
    case IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: {
        // A partition is one unbroken run on one disk, so there is exactly one extent and the
        // fixed-size structure is enough.
        VOLUME_DISK_EXTENTS extents = {
            1, {{disk->DiskNumber, {.QuadPart = (LONGLONG)part.Offset}, {.QuadPart = (LONGLONG)part.Length}}}};
        return put(extents);
    }
    case IOCTL_VOLUME_QUERY_VOLUME_NUMBER: {
        // The manager's name is a fixed field of eight characters, padded with blanks and not
        // terminated.
        VOLUME_NUMBER number = {volume->VolumeNumber, {u'V', u'O', u'L', u'M', u'G', u'R', u' ', u' '}};
        return put(number);
    }
    case IOCTL_MOUNTDEV_QUERY_DEVICE_NAME: {
        if (room < sizeof(MOUNTDEV_NAME))
            return CompleteVolume(irp, STATUS_BUFFER_TOO_SMALL);
        auto *answer = static_cast<PMOUNTDEV_NAME>(buffer);
        // The length is written before the room is checked, so a caller with too small a buffer
        // learns how much to ask for.
        answer->NameLength = volume->Name.Length;
        const ULONG size = (ULONG)offsetof(MOUNTDEV_NAME, Name) + volume->Name.Length;
        // With a 46-byte name 48 bytes are needed; a caller with 4 gets STATUS_BUFFER_OVERFLOW and
        // the fixed part, then can ask again.
        if (room < size)
            return CompleteVolume(irp, STATUS_BUFFER_OVERFLOW, sizeof(MOUNTDEV_NAME));
        RtlCopyMemory(answer->Name, volume->Name.Buffer, volume->Name.Length);
        return CompleteVolume(irp, STATUS_SUCCESS, size);
    }
    case IOCTL_MOUNTDEV_QUERY_UNIQUE_ID: {
        UCHAR id[24];
        const ULONG length = UniqueId(style, signature, part, id);
        if (room < sizeof(MOUNTDEV_UNIQUE_ID))
            return CompleteVolume(irp, STATUS_BUFFER_TOO_SMALL);
        auto *answer = static_cast<PMOUNTDEV_UNIQUE_ID>(buffer);
        answer->UniqueIdLength = (USHORT)length;
        // Comes to 14 bytes on an MBR disk (2 + 12) and 26 on a GPT disk (2 + 24). A shorter
        // buffer gets the length alone, as with the name.
        const ULONG size = (ULONG)offsetof(MOUNTDEV_UNIQUE_ID, UniqueId) + length;
        if (room < size)
            return CompleteVolume(irp, STATUS_BUFFER_OVERFLOW, sizeof(MOUNTDEV_UNIQUE_ID));
        RtlCopyMemory(answer->UniqueId, id, length);
        return CompleteVolume(irp, STATUS_SUCCESS, size);
    }
    // These are answered with success and no data, without asking the port; online, offline and
    // link notices change no state here.
    case IOCTL_DISK_IS_WRITABLE:
    case IOCTL_VOLUME_IS_PARTITION:
    case IOCTL_VOLUME_IS_IO_CAPABLE: // a partition of a started disk, as the volume manager answers
    case IOCTL_VOLUME_ONLINE:
    case IOCTL_VOLUME_OFFLINE:
    case IOCTL_VOLUME_SUPPORTS_ONLINE_OFFLINE:
    case IOCTL_MOUNTDEV_LINK_CREATED:
    case IOCTL_MOUNTDEV_LINK_DELETED:
    case IOCTL_DISK_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY:
    case IOCTL_STORAGE_CHECK_VERIFY2:
        return CompleteVolume(irp, STATUS_SUCCESS);
    case IOCTL_VOLUME_IS_DYNAMIC:
        if (room < 1)
            return CompleteVolume(irp, STATUS_BUFFER_TOO_SMALL);
        *static_cast<UCHAR *>(buffer) = FALSE;
        return CompleteVolume(irp, STATUS_SUCCESS, 1);
    default:
        // The disk's own answers (geometry, properties, TRIM) come from the port below.
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(disk->Lower, irp);
    }
}

} // namespace tvnt::disk
