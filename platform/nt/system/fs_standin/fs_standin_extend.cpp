// FSCTL_EXTEND_VOLUME: an NTFS volume grows into sectors its device gained. NTFS's own driver
// cannot grow a mounted volume here: the drive unmounts for the while ntfsresize works on the
// device file, and mounts again. FAT and exFAT do not grow, as on Windows.
#include "fs_standin.h"

namespace tvnt::fsstandin {
namespace {

// The volume's size in sectors of its boot sector, as its file system counts it.
ULONGLONG VolumeBytes(const VolumeFacts &facts) {
    return facts.TotalClusters * facts.SectorsPerCluster * facts.BytesPerSector;
}

// The facts of the file system as it now is on the device.
NTSTATUS ReadFactsAgain(Volume *volume) {
    PDEVICE_OBJECT real = volume->Real;
    auto read = [real](ULONGLONG offset, ULONG length, Bytes *out) { return ReadDevice(real, offset, length, out); };
    VolumeFacts facts;
    if (!RecognizeVolume(read, &facts))
        return STATUS_FILE_CORRUPT_ERROR;
    std::lock_guard guard(volume->Lock);
    volume->Facts = facts;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS ExtendVolume(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    Volume *volume = VolumeOf(device);
    if (volume->Facts.Kind != FsKind::Ntfs)
        return StandinComplete(irp, STATUS_INVALID_DEVICE_REQUEST);
    if (file == nullptr || KindOf(file) != OpenKind::Volume || !file->WriteAccess)
        return StandinComplete(irp, STATUS_ACCESS_DENIED);
    if (sp->Parameters.FileSystemControl.InputBufferLength < sizeof(LONGLONG) ||
        irp->AssociatedIrp.SystemBuffer == nullptr)
        return StandinComplete(irp, STATUS_INVALID_PARAMETER);
    LONGLONG sectors = *static_cast<const LONGLONG *>(irp->AssociatedIrp.SystemBuffer);
    ULONG sectorSize = volume->Real->SectorSize != 0 ? volume->Real->SectorSize : volume->Facts.BytesPerSector;
    VolumeFacts facts;
    {
        std::lock_guard guard(volume->Lock);
        if (volume->Dismounted)
            return StandinComplete(irp, STATUS_VOLUME_DISMOUNTED);
        if (volume->Locker != nullptr && volume->Locker != file)
            return StandinComplete(irp, STATUS_ACCESS_DENIED);
        facts = volume->Facts;
    }
    ULONGLONG cluster = (ULONGLONG)facts.SectorsPerCluster * facts.BytesPerSector;
    if (sectors <= 0 || (ULONGLONG)sectors > ~0ULL / sectorSize)
        return StandinComplete(irp, STATUS_INVALID_PARAMETER);
    ULONGLONG bytes = (ULONGLONG)sectors * sectorSize;
    // NTFS keeps a copy of its boot sector behind its last cluster.
    if (bytes < VolumeBytes(facts))
        return StandinComplete(irp, STATUS_INVALID_PARAMETER);
    if (bytes < VolumeBytes(facts) + cluster + sectorSize)
        return StandinComplete(irp, STATUS_SUCCESS); // not a cluster more: nothing to grow into
    NTSTATUS status = WithDriveStopped(device, [&](const std::string &deviceFile) {
        std::string problem;
        if (!drives::GrowNtfs(deviceFile, bytes, &problem)) {
            DbgPrint("fsstandin: cannot grow the NTFS volume on %s: %s\n", deviceFile.c_str(), problem.c_str());
            ReadFactsAgain(volume);
            return STATUS_UNSUCCESSFUL;
        }
        return ReadFactsAgain(volume);
    });
    return StandinComplete(irp, status);
}

} // namespace tvnt::fsstandin
