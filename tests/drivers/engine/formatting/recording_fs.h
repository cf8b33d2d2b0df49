// A file system for the tests of work on live volumes: registered with the I/O manager, it
// mounts on any volume the first time a path is opened on it, answers as Windows' disk file
// systems do (volume opens pass their transfers down to the volume, lock only for a sole
// handle, dismount, folders, FSCTL_SET_COMPRESSION and the attributes that follow it) and
// writes one line per request it meets into its log.
#pragma once

#include <ntddk.h>
#include <nt/fs.h>
#include <nt/kernel.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace recfs {

// One State serves the whole process. The request handlers touch it under Lock; Device is the
// exception, set by Entry without the lock before the file system is registered.
struct State {
    std::mutex Lock;
    std::vector<std::string> Log;
    PDEVICE_OBJECT Device = nullptr; // the file-system device, which also serves every volume
    // Null from Load until the first mount. It then stays set after a dismount, so Unload and the
    // tests can still clear its flags.
    PVPB Vpb = nullptr;
    PDEVICE_OBJECT Real = nullptr;
    bool Mounts = true;           // whether it takes volumes offered to it
    int LockRefusals = 0;         // the next so many locks are refused
    bool CompressionTakes = true; // whether FSCTL_SET_COMPRESSION compresses
    NTSTATUS CompressionAnswer = STATUS_SUCCESS;
    bool RootCompressed = false;
    std::set<std::u16string> Folders;
    // Successful creates less the cleanups that followed. A lock request is granted only at
    // exactly 1, the requester's own handle.
    ULONG Handles = 0;
    // The open that holds the lock; its cleanup gives the lock back even if no dismount came.
    PFILE_OBJECT Locker = nullptr;
};

// Built at first use and shared by all sources that include the header. It outlives the driver,
// which is why Load has to reset it.
inline State &Fs() {
    static State state;
    return state;
}

// Each UTF-16 unit is cut to one char, so only ASCII names come out readable in the log.
inline std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// The lock is not taken here because std::mutex is not recursive: a handler already holding it
// would deadlock.
inline void Note(const std::string &line) {
    Fs().Log.push_back(line); // the caller holds the lock
}

// Swapping empties the log, so each call returns just the lines added since the last one and a
// test can compare a whole step at once.
inline std::vector<std::string> TakeLog() {
    std::lock_guard guard(Fs().Lock);
    std::vector<std::string> log;
    log.swap(Fs().Log);
    return log;
}

// The request may be gone once IoCompleteRequest returns, so the status handed back comes from the
// parameter and not from the IRP.
inline NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Create marks the file object: 1 for an open of the volume itself, 2 for the root or a folder.
inline bool IsVolumeOpen(PFILE_OBJECT file) {
    return file != nullptr && file->FsContext2 == reinterpret_cast<PVOID>(1);
}

// Unlike the other handlers this one leaves the IRP alone; Dispatch completes it with the status
// returned here.
inline NTSTATUS Mount(PIO_STACK_LOCATION sp) {
    State &fs = Fs();
    std::lock_guard guard(fs.Lock);
    if (!fs.Mounts) {
        return STATUS_UNRECOGNIZED_VOLUME;
    }
    PVPB vpb = sp->Parameters.MountVolume.Vpb;
    fs.Vpb = vpb;
    fs.Real = sp->Parameters.MountVolume.DeviceObject;
    // IRPs built for this device need a stack location for it on top of those the volume needs: a
    // volume with 1 gives 2 here.
    fs.Device->StackSize = (CCHAR)(fs.Real->StackSize + 1);
    // Volume transfers go down as they came: built the way the volume takes them.
    fs.Device->Flags |= fs.Real->Flags & (DO_BUFFERED_IO | DO_DIRECT_IO);
    fs.RootCompressed = false;
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    // From here on the I/O manager sends opens on the volume to the file-system device. Both
    // fields change under the VPB spin lock so that no one sees one without the other.
    vpb->DeviceObject = fs.Device;
    vpb->Flags |= VPB_MOUNTED;
    IoReleaseVpbSpinLock(irql);
    Note("mount");
    return STATUS_SUCCESS;
}

// Bits are set first and cleared second, so a bit named in both ends up clear. A volume must have
// mounted since Load, as Vpb is used unchecked.
inline void SetVpbFlags(ULONG set, ULONG clear) {
    KIRQL irql;
    IoAcquireVpbSpinLock(&irql);
    Fs().Vpb->Flags = (Fs().Vpb->Flags | set) & ~clear;
    IoReleaseVpbSpinLock(irql);
}

// Only opens that succeed are counted in Handles, since the I/O manager sends no cleanup for a
// failed create.
inline NTSTATUS Create(PIRP irp) {
    State &fs = Fs();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PFILE_OBJECT file = sp->FileObject;
    ULONG options = sp->Parameters.Create.Options & FILE_VALID_OPTION_FLAGS;
    // The create disposition sits in the top byte and the options in the low 24 bits: 0x03000001
    // is FILE_OPEN_IF with FILE_DIRECTORY_FILE.
    ULONG disposition = sp->Parameters.Create.Options >> 24;
    std::u16string name(file->FileName.Buffer, file->FileName.Length / sizeof(WCHAR));
    std::lock_guard guard(fs.Lock);
    // While the lock is held every further open is refused, without a log line.
    if ((fs.Vpb->Flags & VPB_LOCKED) != 0) {
        return Complete(irp, STATUS_ACCESS_DENIED);
    }
    if (name.empty() && file->RelatedFileObject == nullptr) {
        Note("open volume");
        file->FsContext2 = reinterpret_cast<PVOID>(1);
    } else if (name == u"\\" || fs.Folders.count(name) != 0) {
        Note("open " + Narrow(name));
        file->FsContext2 = reinterpret_cast<PVOID>(2);
    } else if (disposition == FILE_OPEN_IF && (options & FILE_DIRECTORY_FILE) != 0) {
        // "\Work\Projects" gives "\Work", which must already be in Folders; "\Work" gives an empty
        // parent, the root, which needs no entry. Missing parents are not made, so a caller has to
        // create from the top down.
        std::u16string parent = name.substr(0, name.rfind(u'\\'));
        if (!parent.empty() && fs.Folders.count(parent) == 0) {
            return Complete(irp, STATUS_OBJECT_PATH_NOT_FOUND);
        }
        Note("mkdir " + Narrow(name));
        // The next open of this name takes the branch above and is logged as "open", not "mkdir".
        fs.Folders.insert(name);
        file->FsContext2 = reinterpret_cast<PVOID>(2);
    } else {
        return Complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    fs.Handles++;
    return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
}

inline NTSTATUS Control(PIRP irp) {
    State &fs = Fs();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    std::lock_guard guard(fs.Lock);
    switch (sp->Parameters.FileSystemControl.FsControlCode) {
    case FSCTL_LOCK_VOLUME:
        if (!IsVolumeOpen(sp->FileObject)) {
            return Complete(irp, STATUS_INVALID_PARAMETER);
        }
        // Forced refusals are used up one per request: with LockRefusals at 1 the first request
        // fails and the next succeeds if its handle is the only one. A refusal for other open
        // handles leaves the count at 0.
        if (fs.LockRefusals > 0 || fs.Handles != 1) {
            fs.LockRefusals = fs.LockRefusals > 0 ? fs.LockRefusals - 1 : 0;
            Note("lock refused");
            return Complete(irp, STATUS_ACCESS_DENIED);
        }
        Note("lock");
        fs.Locker = sp->FileObject;
        SetVpbFlags(VPB_LOCKED, 0);
        return Complete(irp, STATUS_SUCCESS);
    case FSCTL_DISMOUNT_VOLUME:
        // No lock is required. Clearing VPB_MOUNTED makes the next open of a path offer the volume
        // for mounting again.
        Note("dismount");
        SetVpbFlags(0, VPB_MOUNTED | VPB_LOCKED);
        return Complete(irp, STATUS_SUCCESS);
    case FSCTL_SET_COMPRESSION: {
        USHORT format = 0;
        // Input of any other length leaves format at 0 and shows in the log as "compress 0".
        if (sp->Parameters.FileSystemControl.InputBufferLength == sizeof(format)) {
            memcpy(&format, irp->AssociatedIrp.SystemBuffer, sizeof(format));
        }
        Note("compress " + std::to_string(format));
        // A successful answer with CompressionTakes off leaves the root uncompressed, which a
        // caller can learn only by reading the attributes afterwards.
        fs.RootCompressed = NT_SUCCESS(fs.CompressionAnswer) && fs.CompressionTakes;
        return Complete(irp, fs.CompressionAnswer);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

inline NTSTATUS QueryInformation(PIRP irp) {
    State &fs = Fs();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    std::lock_guard guard(fs.Lock);
    ULONG attributes = FILE_ATTRIBUTE_DIRECTORY | (fs.RootCompressed ? FILE_ATTRIBUTE_COMPRESSED : 0);
    switch (sp->Parameters.QueryFile.FileInformationClass) {
    case FileBasicInformation: {
        Note("attributes");
        auto *basic = static_cast<PFILE_BASIC_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
        RtlZeroMemory(basic, sizeof(*basic));
        basic->FileAttributes = attributes;
        return Complete(irp, STATUS_SUCCESS, sizeof(*basic));
    }
    // Answered without a log line, so only FileBasicInformation queries appear as "attributes".
    case FileNetworkOpenInformation: {
        auto *open = static_cast<PFILE_NETWORK_OPEN_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
        RtlZeroMemory(open, sizeof(*open));
        open->FileAttributes = attributes;
        return Complete(irp, STATUS_SUCCESS, sizeof(*open));
    }
    default:
        return Complete(irp, STATUS_INVALID_INFO_CLASS);
    }
}

inline NTSTATUS QueryVolume(PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.QueryVolume.FsInformationClass != FileFsSizeInformation) {
        return Complete(irp, STATUS_INVALID_INFO_CLASS);
    }
    std::lock_guard guard(Fs().Lock);
    Note("size");
    auto *size = static_cast<PFILE_FS_SIZE_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
    // Fixed figures, unrelated to the real volume's size. 8 sectors of 512 bytes make the
    // 4096-byte cluster behind the "write 0+4096" line the format tests expect.
    size->TotalAllocationUnits.QuadPart = 1024;
    size->AvailableAllocationUnits.QuadPart = 1000;
    size->SectorsPerAllocationUnit = 8;
    size->BytesPerSector = 512;
    return Complete(irp, STATUS_SUCCESS, sizeof(*size));
}

// A volume open's transfers go down to the volume.
inline NTSTATUS Transfer(PIRP irp) {
    State &fs = Fs();
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (!IsVolumeOpen(sp->FileObject)) {
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    PDEVICE_OBJECT real = nullptr;
    {
        // The lock covers only the log line and the read of Real; it is released before the call
        // down, so a slow transfer does not block other requests. Reads pass unlogged.
        std::lock_guard guard(fs.Lock);
        if (sp->MajorFunction == IRP_MJ_WRITE) {
            Note("write " + std::to_string(sp->Parameters.Write.ByteOffset.QuadPart) + "+" +
                 std::to_string(sp->Parameters.Write.Length));
        }
        real = fs.Real;
    }
    // The lower device reuses this stack location unchanged and completes the IRP itself, so it
    // must not be completed here.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(real, irp);
}

inline NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MajorFunction) {
    case IRP_MJ_FILE_SYSTEM_CONTROL:
        if (sp->MinorFunction == IRP_MN_MOUNT_VOLUME) {
            return Complete(irp, Mount(sp));
        }
        return Control(irp);
    case IRP_MJ_CREATE:
        return Create(irp);
    case IRP_MJ_CLEANUP: {
        // Cleanup comes when the last handle to a file object closes, while close may lag behind
        // remaining references, so both the handle count and the lock are released here.
        std::lock_guard guard(Fs().Lock);
        Fs().Handles--;
        if (Fs().Locker == IoGetCurrentIrpStackLocation(irp)->FileObject) {
            Fs().Locker = nullptr;
            SetVpbFlags(0, VPB_LOCKED);
        }
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MJ_CLOSE:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_QUERY_INFORMATION:
        return QueryInformation(irp);
    case IRP_MJ_QUERY_VOLUME_INFORMATION:
        return QueryVolume(irp);
    case IRP_MJ_READ:
    case IRP_MJ_WRITE:
        return Transfer(irp);
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

inline VOID DriverUnload(PDRIVER_OBJECT driver) {
    // Unregistering comes first so that no volume is offered to a device about to be deleted.
    IoUnregisterFileSystem(Fs().Device);
    // IoDeleteDevice unlinks the device from the driver's list, which is what ends the loop.
    while (driver->DeviceObject != nullptr) {
        IoDeleteDevice(driver->DeviceObject);
    }
}

inline NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto &dispatch : driver->MajorFunction) {
        dispatch = Dispatch;
    }
    driver->DriverUnload = DriverUnload;
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    // Must be set before registration, because Mount uses Fs().Device as soon as a volume is
    // offered.
    Fs().Device = device;
    IoRegisterFileSystem(device);
    return STATUS_SUCCESS;
}

// Loads the file system with a fresh state.
inline PDRIVER_OBJECT Load() {
    {
        State &fs = Fs();
        std::lock_guard guard(fs.Lock);
        fs.Log.clear();
        fs.Vpb = nullptr;
        fs.Real = nullptr;
        fs.Mounts = true;
        fs.LockRefusals = 0;
        fs.CompressionTakes = true;
        fs.CompressionAnswer = STATUS_SUCCESS;
        fs.RootCompressed = false;
        fs.Folders.clear();
        fs.Handles = 0;
        fs.Locker = nullptr;
    }
    PDRIVER_OBJECT driver = nullptr;
    EXPECT_EQ(tvnt::IoLoadDriver(u"\\FileSystem\\TvRecordingFs", Entry, nullptr, &driver), STATUS_SUCCESS);
    return driver;
}

// Takes the file system off its volume (so that nothing leads to it) and unloads it.
inline void Unload(PDRIVER_OBJECT driver) {
    {
        std::lock_guard guard(Fs().Lock);
        // An open that arrives before the driver is gone must not mount the volume again.
        Fs().Mounts = false;
        if (Fs().Vpb != nullptr) {
            SetVpbFlags(0, VPB_MOUNTED | VPB_LOCKED);
        }
    }
    tvnt::IoUnloadDriver(driver);
}

} // namespace recfs
