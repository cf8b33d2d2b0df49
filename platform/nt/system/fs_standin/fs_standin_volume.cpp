// The volume's answers: its records (label and serial, file-system name, size) and the
// volume controls (lock, unlock, dismount, is-mounted).
#include <sys/statvfs.h>

#include <cstring>

#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

constexpr ULONG FileSystemAttributes = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;

// A record whose last field is text: the fixed part and as much of the text as fits.
NTSTATUS CompleteWithText(PIRP irp, ULONG length, ULONG fixed, const std::u16string &text, WCHAR *textOut) {
    // The caller must have checked that length is at least fixed, or the unsigned subtraction
    // wraps. With 5 bytes left for "NTFS" (8 bytes), 4 are copied, so no character is split, and
    // the status is STATUS_BUFFER_OVERFLOW.
    ULONG bytes = (ULONG)(text.size() * sizeof(WCHAR));
    ULONG copied = length - fixed >= bytes ? bytes : (length - fixed) & ~1U;
    std::memcpy(textOut, text.data(), copied);
    return StandinComplete(irp, copied == bytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW, fixed + copied);
}

// Sizes as the file system counts them: its driver's, while a drive runs.
VolumeFacts CurrentFacts(Volume *volume) {
    // Starts from the facts read at recognition, which are the answer when there is no drive
    // folder, the cluster size is 0 or statvfs fails.
    VolumeFacts facts = volume->Facts;
    std::string folder = DriveFolderOf(volume);
    ULONGLONG cluster = (ULONGLONG)facts.SectorsPerCluster * facts.BytesPerSector;
    struct statvfs sizes {};
    if (folder.empty() || cluster == 0 || statvfs(folder.c_str(), &sizes) != 0)
        return facts;
    // statvfs counts in units of f_frsize, which need not be the volume's cluster, so the sizes go
    // through bytes: 1000 blocks of 1024 are 250 clusters of 4096.
    facts.TotalClusters = (ULONGLONG)sizes.f_blocks * sizes.f_frsize / cluster;
    facts.FreeClusters = (ULONGLONG)sizes.f_bavail * sizes.f_frsize / cluster;
    return facts;
}

} // namespace

// Answers from one copy of the facts, so the totals and free counts of a record belong together.
// Records with text accept a buffer that holds just the fixed part; the size records need the
// whole structure.
NTSTATUS StandinQueryVolumeInformation(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    const VolumeFacts facts = CurrentFacts(VolumeOf(device));
    ULONG length = sp->Parameters.QueryVolume.Length;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (sp->Parameters.QueryVolume.FsInformationClass) {
    case FileFsVolumeInformation: {
        constexpr ULONG Fixed = FIELD_OFFSET(FILE_FS_VOLUME_INFORMATION, VolumeLabel);
        if (length < Fixed || buffer == nullptr)
            return StandinComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_VOLUME_INFORMATION>(buffer);
        out->VolumeCreationTime.QuadPart = 0;
        out->VolumeSerialNumber = facts.Serial;
        // The length is that of the full label even when CompleteWithText copies less of it, so a
        // caller can tell how large a buffer it needs.
        out->VolumeLabelLength = (ULONG)(facts.Label.size() * sizeof(WCHAR));
        out->SupportsObjects = FALSE;
        return CompleteWithText(irp, length, Fixed, facts.Label, out->VolumeLabel);
    }
    case FileFsAttributeInformation: {
        constexpr ULONG Fixed = FIELD_OFFSET(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
        if (length < Fixed || buffer == nullptr)
            return StandinComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_ATTRIBUTE_INFORMATION>(buffer);
        std::u16string name = FileSystemName(facts.Kind);
        out->FileSystemAttributes = FileSystemAttributes;
        out->MaximumComponentNameLength = 255;
        out->FileSystemNameLength = (ULONG)(name.size() * sizeof(WCHAR));
        return CompleteWithText(irp, length, Fixed, name, out->FileSystemName);
    }
    case FileFsSizeInformation: {
        if (length < sizeof(FILE_FS_SIZE_INFORMATION) || buffer == nullptr)
            return StandinComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_SIZE_INFORMATION>(buffer);
        out->TotalAllocationUnits.QuadPart = (LONGLONG)facts.TotalClusters;
        out->AvailableAllocationUnits.QuadPart = (LONGLONG)facts.FreeClusters;
        out->SectorsPerAllocationUnit = facts.SectorsPerCluster;
        out->BytesPerSector = facts.BytesPerSector;
        return StandinComplete(irp, STATUS_SUCCESS, sizeof(*out));
    }
    case FileFsFullSizeInformation: {
        if (length < sizeof(FILE_FS_FULL_SIZE_INFORMATION) || buffer == nullptr)
            return StandinComplete(irp, STATUS_INFO_LENGTH_MISMATCH);
        auto *out = static_cast<PFILE_FS_FULL_SIZE_INFORMATION>(buffer);
        out->TotalAllocationUnits.QuadPart = (LONGLONG)facts.TotalClusters;
        // Quotas are not told apart: the caller's free space and the volume's are the same number.
        out->CallerAvailableAllocationUnits.QuadPart = (LONGLONG)facts.FreeClusters;
        out->ActualAvailableAllocationUnits.QuadPart = (LONGLONG)facts.FreeClusters;
        out->SectorsPerAllocationUnit = facts.SectorsPerCluster;
        out->BytesPerSector = facts.BytesPerSector;
        return StandinComplete(irp, STATUS_SUCCESS, sizeof(*out));
    }
    default:
        return StandinComplete(irp, STATUS_INVALID_INFO_CLASS);
    }
}

// Lock guards Dismounted, Locker and Handles. It is released before StopDrive, EnsureDrive,
// DismountVolume and ExtendVolume are called, and ExtendVolume takes it again itself.
NTSTATUS StandinVolumeControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    Volume *volume = VolumeOf(device);
    // Lock, unlock and dismount need a handle opened on the volume itself; a handle on a folder
    // does not do.
    bool volumeOpen = file != nullptr && KindOf(file) == OpenKind::Volume;
    switch (sp->Parameters.FileSystemControl.FsControlCode) {
    case FSCTL_IS_VOLUME_MOUNTED: {
        std::lock_guard guard(volume->Lock);
        return StandinComplete(irp, volume->Dismounted ? STATUS_VOLUME_DISMOUNTED : STATUS_SUCCESS);
    }
    case FSCTL_LOCK_VOLUME: {
        if (!volumeOpen)
            return StandinComplete(irp, STATUS_INVALID_PARAMETER);
        {
            std::lock_guard guard(volume->Lock);
            if (volume->Dismounted)
                return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
            // Only the caller's own handle may be open on the volume.
            if (volume->Locker != nullptr || volume->Handles != 1)
                return StandinComplete(irp, STATUS_ACCESS_DENIED);
        }
        // The drive flushes and unmounts; a file open in its folder keeps the volume in use.
        if (NTSTATUS status = StopDrive(device, false); !NT_SUCCESS(status))
            return StandinComplete(irp, status);
        // Lock was free while the drive stopped, so another handle may have been opened, or the
        // volume locked or dismounted, in the meantime. The same conditions are therefore tested
        // again before the lock is granted.
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted)
            return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
        if (volume->Locker != nullptr || volume->Handles != 1)
            return StandinComplete(irp, STATUS_ACCESS_DENIED);
        // The lock belongs to this file object: FSCTL_UNLOCK_VOLUME accepts no other, and
        // ExtendVolume turns other handles away while it is held.
        volume->Locker = file;
        KIRQL irql;
        // The VPB is shared with the I/O manager, so its flags change only under the VPB spin
        // lock. That lock is taken inside volume->Lock here and in the unlock below; keep the same
        // order in new code.
        IoAcquireVpbSpinLock(&irql);
        volume->Vpb->Flags |= VPB_LOCKED;
        IoReleaseVpbSpinLock(irql);
        return StandinComplete(irp, STATUS_SUCCESS);
    }
    case FSCTL_UNLOCK_VOLUME: {
        if (!volumeOpen)
            return StandinComplete(irp, STATUS_INVALID_PARAMETER);
        {
            std::lock_guard guard(volume->Lock);
            // This also refuses an unlock when nobody holds the lock, because Locker is then null
            // and file is not.
            if (volume->Locker != file)
                return StandinComplete(irp, STATUS_NOT_LOCKED);
            // Locker and VPB_LOCKED are cleared under the same guard, so they agree whenever
            // volume->Lock is free. The inner scope ends before EnsureDrive runs.
            volume->Locker = nullptr;
            KIRQL irql;
            IoAcquireVpbSpinLock(&irql);
            volume->Vpb->Flags &= ~VPB_LOCKED;
            IoReleaseVpbSpinLock(irql);
        }
        // The request is completed before the drive starts, so the caller's result does not depend
        // on EnsureDrive. The IRP must not be touched after this, which is why the status is
        // returned as a constant.
        StandinComplete(irp, STATUS_SUCCESS);
        EnsureDrive(device); // still mounted: the drive comes back
        return STATUS_SUCCESS;
    }
    case FSCTL_DISMOUNT_VOLUME:
        if (!volumeOpen)
            return StandinComplete(irp, STATUS_INVALID_PARAMETER);
        // Without the lock this is a forced dismount: the folder is detached even while in use.
        StopDrive(device, true);
        // The drive is stopped before the volume is dismounted, and the caller gets the status of
        // DismountVolume.
        return StandinComplete(irp, DismountVolume(device));
    case FSCTL_EXTEND_VOLUME:
        // ExtendVolume checks the handle and its write access itself and completes the IRP on each
        // of its paths, so nothing is tested or completed here.
        return ExtendVolume(device, irp);
    default:
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

} // namespace tvnt::fsstandin
