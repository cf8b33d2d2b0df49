// The disk file systems' stand-in: what it learns of a volume from its boot sector and
// metadata, and its driver's pieces. Private to the kernel library.
//
// The recognisers read the volume only through a VolumeRead and check every value they
// take from it: a volume with a damaged boot sector is not recognised, and a label or free
// count that cannot be read soundly is left empty (free space then reads as unknown).
#pragma once

#include <ntddk.h>
#include <nt/fs.h>
#include <nt/kernel.h>

#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "system/drives/drive_process.h"

namespace tvnt::fsstandin {

using Bytes = std::vector<UCHAR>;

enum class FsKind { Fat, Fat32, ExFat, Ntfs };

struct VolumeFacts {
    FsKind Kind = FsKind::Fat;
    std::u16string Label;
    ULONG Serial = 0;
    ULONGLONG TotalClusters = 0;
    ULONGLONG FreeClusters = 0; // 0 where the file system's free count is not read
    ULONG SectorsPerCluster = 0;
    ULONG BytesPerSector = 0;
};

// Reads length bytes of the volume at offset into *out; an error when the range cannot be read.
using VolumeRead = std::function<NTSTATUS(ULONGLONG offset, ULONG length, Bytes *out)>;

// Little-endian fields of on-disk records; the caller has checked the range.
inline ULONG Le16(const Bytes &b, size_t at) {
    return b[at] | (ULONG)b[at + 1] << 8;
}
inline ULONG Le32(const Bytes &b, size_t at) {
    return Le16(b, at) | Le16(b, at + 2) << 16;
}
inline ULONGLONG Le64(const Bytes &b, size_t at) {
    return Le32(b, at) | (ULONGLONG)Le32(b, at + 4) << 32;
}

// The largest metadata region (a FAT, an allocation bitmap) read to count free clusters.
constexpr ULONG MaximumMetadataRead = 64u << 20;

// Each recogniser takes the volume's first sector (at least 512 bytes) and, when it is
// its file system's, fills facts and returns true.
bool RecognizeFat(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts);
bool RecognizeExFat(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts);
bool RecognizeNtfs(const Bytes &boot, const VolumeRead &read, VolumeFacts *facts);
// Reads the first sector and tries each file system.
bool RecognizeVolume(const VolumeRead &read, VolumeFacts *facts);

// The file system's name as the volume reports it: "FAT", "FAT32", "exFAT" or "NTFS".
std::u16string FileSystemName(FsKind kind);

// A synchronous IRP_MJ_READ of the storage device, widened to whole sectors.
NTSTATUS ReadDevice(PDEVICE_OBJECT device, ULONGLONG offset, ULONG length, Bytes *out);
// A synchronous IRP_MJ_WRITE of whole sectors (offset and size on sector boundaries).
NTSTATUS WriteDeviceSectors(PDEVICE_OBJECT device, ULONGLONG offset, Bytes data);

// --- the driver ---

// What an open file on a mounted volume is (in FsContext2).
enum class OpenKind : ULONG_PTR { Volume = 1, Root = 2, Folder = 3 };

// A mounted volume: the extension of the stand-in's volume device.
struct Volume {
    PDEVICE_OBJECT Real = nullptr; // the storage device, referenced while mounted
    PVPB Vpb = nullptr;            // the VPB it was mounted through; the volume's own once dismounted
    VolumeFacts Facts;
    std::mutex Lock;
    ULONG Handles = 0; // opens not yet cleaned up
    ULONG Files = 0;   // opens not yet closed
    PFILE_OBJECT Locker = nullptr;
    bool Dismounted = false;
    // Set, under Lock, by the one caller that deletes the volume: the last close of a dismounted
    // volume, or the driver's stop. No one else touches the volume after its own Lock section.
    bool Deleting = false;
    // The list's hold and one per walker that found the volume there (`ReferenceVolumes`,
    // `MountedVolumeOf`): the volume is freed when the last one goes, after it left the list.
    std::atomic<ULONG> Holds{1};
    std::map<PFILE_OBJECT, std::string> Folders; // folder opens: their path in the drive's folder

    // The drive: the packaged driver that shows this volume in its letter's folder. Started
    // and stopped under DriveLock (never taken while Lock is held); the pointer is also read
    // under Lock.
    std::mutex DriveLock;
    std::unique_ptr<drives::DriverProcess> Drive;
    std::string DriveFolder; // while a drive runs
    // Set by the mount, taken by the first open that reaches the volume: the drive starts
    // there, once the I/O manager's mount lock is released, so that a driver slow to mount
    // keeps no open of another volume waiting.
    std::atomic<bool> DriveDue{false};
};

inline Volume *VolumeOf(PDEVICE_OBJECT device) {
    return static_cast<Volume *>(device->DeviceExtension);
}
inline OpenKind KindOf(PFILE_OBJECT file) {
    return static_cast<OpenKind>(reinterpret_cast<ULONG_PTR>(file->FsContext2));
}

NTSTATUS StandinComplete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
NTSTATUS StandinQueryVolumeInformation(PDEVICE_OBJECT device, PIRP irp);
// FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME and FSCTL_IS_VOLUME_MOUNTED.
NTSTATUS StandinVolumeControl(PDEVICE_OBJECT device, PIRP irp);
// Takes the volume off its storage device: the device gets a fresh VPB, so the next open
// mounts again, while files still open keep the volume until they close.
NTSTATUS DismountVolume(PDEVICE_OBJECT device);
// Deletes the volume device once it is dismounted and its last file closed.
void DeleteVolumeIfUnused(PDEVICE_OBJECT device);
// Under the volume's Lock: whether it is dismounted with no file open and not yet claimed; if so
// the caller is now its one deleter and calls DeleteClaimedVolume after leaving the lock.
bool ClaimIfUnusedLocked(Volume *volume);
// Takes a claimed volume off the list and frees its device once no walker holds it.
void DeleteClaimedVolume(PDEVICE_OBJECT device);
// The stand-in's own volume device mounted on a storage device, held; null when none.
PDEVICE_OBJECT MountedVolumeOf(PDEVICE_OBJECT real);
// Every volume device not yet deleted, held.
std::vector<PDEVICE_OBJECT> ReferenceVolumes();
// Drops a hold of MountedVolumeOf or ReferenceVolumes; the last one frees a deleted volume.
void ReleaseVolume(PDEVICE_OBJECT device);

// --- drives ---

// Whose the files of a drive over the storage device are.
drives::DriveOwner DriveOwnerOf(PDEVICE_OBJECT real);
// Mounts the volume's drive when drives are on and the volume has a drive letter; what
// drives::LetterLinked answers.
NTSTATUS EnsureDrive(PDEVICE_OBJECT device);
// Unmounts the volume's drive, flushing: STATUS_ACCESS_DENIED while files are open in its
// folder, unless lazyWhenBusy (then the folder is detached and the driver ends).
NTSTATUS StopDrive(PDEVICE_OBJECT device, bool lazyWhenBusy);
// Runs work on the volume's device file while its drive is unmounted (cleanly: STATUS_ACCESS_DENIED
// while files are open in its folder), then mounts the drive again. STATUS_NOT_SUPPORTED while
// drives are off.
NTSTATUS WithDriveStopped(PDEVICE_OBJECT device, const std::function<NTSTATUS(const std::string &deviceFile)> &work);
// Runs work on the file system's folder: the drive's, or, for a volume without a running drive,
// a private folder where the driver mounts it for the while.
NTSTATUS WithFileSystem(PDEVICE_OBJECT device, const std::function<NTSTATUS(const std::string &folder)> &work);
// FSCTL_EXTEND_VOLUME: NTFS grows into the sectors given (the device has grown first).
NTSTATUS ExtendVolume(PDEVICE_OBJECT device, PIRP irp);
// The folder of the volume's running drive, or empty.
std::string DriveFolderOf(Volume *volume);
// Writes what the drive's driver holds to the device (a flush): the driver syncs its folder,
// then the device file's page cache, where the driver's writes may still sit, is written back.
// Nothing for a volume without a running drive.
void SyncDrive(Volume *volume);

// Folder opens on a drive: opens or creates the folder at path (NT form, "\a\b") in the
// drive's folder; *relative is its path there. An open not only for a folder (directoryOnly
// false) opens an existing folder, answers STATUS_OBJECT_NAME_NOT_FOUND for nothing there and
// STATUS_INVALID_DEVICE_REQUEST for a file (files are not served), and makes nothing.
NTSTATUS OpenDriveFolder(const std::string &driveFolder, std::u16string_view path, ULONG disposition,
                         bool directoryOnly, std::string *relative);
// IRP_MJ_QUERY_INFORMATION of FileBasicInformation on a folder of a drive (relative empty: the root).
NTSTATUS DriveFolderBasicInformation(PDEVICE_OBJECT device, const std::string &relative, PIRP irp);
// FSCTL_SET_COMPRESSION and FSCTL_GET_COMPRESSION on a folder of a drive.
NTSTATUS DriveCompression(PDEVICE_OBJECT device, const std::string &relative, PIRP irp);

} // namespace tvnt::fsstandin
