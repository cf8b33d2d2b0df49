// File-system controls against a small file system of the test's own that records what
// reaches it, and the volume query on the host volume.
#include <mutex>
#include <vector>

#include "device.h"
#include "file.h"
#include "fs_control.h"
#include "host_folder.h"
#include "pool.h"

namespace {

// Dispatch fills this record and the tests read it back. Lock guards it because the driver code
// need not run on the test's thread. Only a write sets WriteLength and WriteZeros, and SetUp
// leaves those two alone, so they mean something only after a write in the same test.
struct Seen {
    std::mutex Lock;
    std::vector<ULONG> Controls; // FSCTL codes, and 1 for each write
    LONGLONG WriteOffset = -1;
    ULONG WriteLength = 0;
    bool WriteZeros = false;
    std::vector<ULONG> CreateOptions; // of opens below the volume, without the synchronous bit
} gSeen;

// The status goes into the IRP before IoCompleteRequest, because the IRP may be gone once that
// call returns. The return value therefore comes from the parameter and not from the IRP.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Serves every major function of the disk, of the mounted file system and of the raw device. The
// guard is held across completion and the mutex is not recursive, so nothing that runs from
// IoCompleteRequest may send another request here on the same thread.
NTSTATUS Dispatch(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    std::lock_guard guard(gSeen.Lock);
    switch (sp->MajorFunction) {
    case IRP_MJ_FILE_SYSTEM_CONTROL:
        gSeen.Controls.push_back(sp->Parameters.FileSystemControl.FsControlCode);
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MJ_WRITE: {
        // A write shares the list with the control codes, so a test can check its place between
        // lock and dismount.
        gSeen.Controls.push_back(1);
        gSeen.WriteOffset = sp->Parameters.Write.ByteOffset.QuadPart;
        gSeen.WriteLength = sp->Parameters.Write.Length;
        auto data = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
        // A missing buffer counts as not zero. Otherwise the value starts true and the first
        // nonzero byte turns it false for good.
        gSeen.WriteZeros = data != nullptr;
        for (ULONG i = 0; data != nullptr && i < sp->Parameters.Write.Length; ++i)
            gSeen.WriteZeros = gSeen.WriteZeros && data[i] == 0;
        return Complete(irp, STATUS_SUCCESS, sp->Parameters.Write.Length);
    }
    case IRP_MJ_QUERY_VOLUME_INFORMATION: {
        if (sp->Parameters.QueryVolume.FsInformationClass != FileFsSizeInformation)
            return Complete(irp, STATUS_INVALID_PARAMETER);
        auto size = static_cast<PFILE_FS_SIZE_INFORMATION>(irp->AssociatedIrp.SystemBuffer);
        // A cluster is 8 * 512 = 4096 bytes, the length the wipe test expects to be written.
        size->TotalAllocationUnits.QuadPart = 1000;
        size->AvailableAllocationUnits.QuadPart = 500;
        size->SectorsPerAllocationUnit = 8;
        size->BytesPerSector = 512;
        return Complete(irp, STATUS_SUCCESS, sizeof(*size));
    }
    case IRP_MJ_CREATE: {
        // Everything below the volume's root is a directory.
        if (sp->FileObject->FileName.Length == 0)
            return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
        // The top byte of Options holds the create disposition, so the mask keeps only the option
        // bits. The synchronous bit goes too, which leaves the directory or non-directory choice
        // for the tests to compare.
        ULONG options = sp->Parameters.Create.Options & 0xFFFFFF & ~ULONG(FILE_SYNCHRONOUS_IO_NONALERT);
        gSeen.CreateOptions.push_back(options);
        // This refusal makes a caller that first tries to open a file open the path again as a
        // directory.
        if (options & FILE_NON_DIRECTORY_FILE)
            return Complete(irp, STATUS_FILE_IS_A_DIRECTORY);
        return Complete(irp, STATUS_SUCCESS, FILE_OPENED);
    }
    default:
        return Complete(irp, STATUS_SUCCESS);
    }
}

// Filling every slot lets cleanup and close succeed as well, so the tests can close their handles
// without a handler for each.
NTSTATUS FsDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto &routine : driver->MajorFunction)
        routine = Dispatch;
    return STATUS_SUCCESS;
}

// "\Device\PxVolume" (a disk) with a file system of this driver mounted on it.
class FsControlTest : public HostFolderTest {
protected:
    PDRIVER_OBJECT Driver = nullptr;
    PDEVICE_OBJECT Disk = nullptr, Fs = nullptr;
    std::u16string Name = u"\\Device\\PxVolume";
    // Points into the buffer of Name, so Name must not change once SetUp has filled this in.
    UNICODE_STRING NameView{};

    void SetUp() override {
        HostFolderTest::SetUp();
        {
            // The record is global and outlives each fixture, so what an earlier test left is
            // cleared. The inner block releases the lock before the driver is loaded, since
            // Dispatch takes the same lock.
            std::lock_guard guard(gSeen.Lock);
            gSeen.Controls.clear();
            gSeen.WriteOffset = -1;
            gSeen.CreateOptions.clear();
        }
        ASSERT_EQ(tvnt::IoLoadDriver(u"PxFs", FsDriverEntry,
                                     u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\PxFs", &Driver),
                  STATUS_SUCCESS);
        // PxCreateDevice has no driver parameter, so the driver object is handed over before the
        // first device is created.
        PxKeepDriverObject(Driver);
        NameView = View(Name);
        ASSERT_EQ(PxCreateDevice(&NameView, TRUE, FILE_DEVICE_DISK, 0, 0, sizeof(PxDeviceHeader), &Disk),
                  STATUS_SUCCESS);
        ASSERT_EQ(PxCreateDevice(nullptr, FALSE, FILE_DEVICE_DISK_FILE_SYSTEM, DO_BUFFERED_IO, 0, 0, &Fs),
                  STATUS_SUCCESS);
        // The I/O manager clears this flag only for devices created inside the driver's entry
        // routine. These are created after it returned, and a device that still has the flag
        // cannot be opened.
        Disk->Flags &= ~DO_DEVICE_INITIALIZING;
        Fs->Flags &= ~DO_DEVICE_INITIALIZING;
        Mount(true);
    }
    void TearDown() override {
        // Unmounting stores the VPB in Fs->Vpb once more, so the field can be cleared only after
        // this call. Both devices must be gone before the driver is unloaded.
        Mount(false);
        Fs->Vpb = nullptr; // the VPB is the disk's
        PxDetachDelete(&Fs);
        PxDetachDelete(&Disk);
        PxKeepDriverObject(nullptr);
        tvnt::IoUnloadDriver(Driver);
        HostFolderTest::TearDown();
    }
    // Does by hand what a mount does: it links the disk's VPB to the file system device and sets
    // or clears VPB_MOUNTED. Other flag bits stay as they are, so a test that changes them has to
    // put them back.
    void Mount(bool mounted) {
        PVPB vpb = Disk->Vpb;
        ASSERT_NE(vpb, nullptr);
        vpb->DeviceObject = mounted ? Fs : nullptr;
        vpb->RealDevice = Disk;
        vpb->Flags = mounted ? USHORT(vpb->Flags | VPB_MOUNTED) : USHORT(vpb->Flags & ~VPB_MOUNTED);
        Fs->Vpb = vpb;
    }
    // The name has nothing after the device, so this opens the volume itself and Dispatch adds
    // nothing to CreateOptions. The caller closes the handle.
    HANDLE OpenVolume() {
        HANDLE handle = nullptr;
        EXPECT_EQ(PxOpenFile(&NameView, nullptr, 0, FILE_OPEN, 0, 0, FILE_ALL_ACCESS,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, 0, 0, 0, &handle),
                  STATUS_SUCCESS);
        return handle;
    }
    // Returns a copy taken under the lock, so the comparison in the test runs without holding it.
    std::vector<ULONG> Controls() {
        std::lock_guard guard(gSeen.Lock);
        return gSeen.Controls;
    }
};

// With FALSE the dismount is wrapped in a lock and an unlock, and with TRUE it is sent alone. The
// call by name must give the same sequence as the call by handle.
TEST_F(FsControlTest, DismountLocksAndUnlocks) {
    EXPECT_TRUE(PxGetMountedFileSystem(Disk));
    HANDLE volume = OpenVolume();
    EXPECT_EQ(PxDismountVolume(volume, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
    gSeen.Controls.clear();
    EXPECT_EQ(PxDismountVolume(volume, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_DISMOUNT_VOLUME}));
    ZwClose(volume);
    gSeen.Controls.clear();
    EXPECT_EQ(PxDismountVolumeByName(&NameView, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
    EXPECT_EQ(PxDismountVolume(nullptr, FALSE), STATUS_INVALID_PARAMETER);
}

TEST_F(FsControlTest, NothingMountedSendsNothing) {
    HANDLE volume = OpenVolume();
    // The handle was opened while the file system was mounted, so it is the state of the VPB at
    // the time of the call that counts. A dismount with nothing to dismount is a success.
    Mount(false);
    EXPECT_FALSE(PxGetMountedFileSystem(Disk));
    EXPECT_EQ(PxDismountVolume(volume, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(PxDismountVolumeByName(&NameView, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(Controls().empty());
    Mount(true);
    ZwClose(volume);
}

// Raw selects the device the VPB points to, and Flags replaces all of the VPB's flags for the
// case.
struct MountCase {
    const char *Name;
    bool Raw;
    USHORT Flags;
    bool Mounted;
};

TEST_F(FsControlTest, MountedFileSystemFollowsTheVpb) {
    PDRIVER_OBJECT rawDriver = nullptr;
    // This driver has the same entry routine, and its device the same type, as Fs, so neither of
    // these can tell the raw file system from an ordinary one.
    ASSERT_EQ(tvnt::IoLoadDriver(u"\\FileSystem\\Raw", FsDriverEntry, u"\\Registry\\Machine\\System\\Raw", &rawDriver),
              STATUS_SUCCESS);
    PDEVICE_OBJECT raw = nullptr;
    ASSERT_EQ(IoCreateDevice(rawDriver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &raw), STATUS_SUCCESS);
    EXPECT_TRUE(PxIsRawFileSystem(raw));
    EXPECT_FALSE(PxIsRawFileSystem(Fs));
    // VPB_MOUNTED is required and VPB_RAW_MOUNT rules a mount out whatever else is set. A raw
    // device counts as mounted only with 0x8, and adding 0x10 to that turns the answer back to
    // false.
    const MountCase cases[] = {
        {"file system", false, VPB_MOUNTED, true},
        {"not mounted", false, 0, false},
        {"raw mount flag", false, VPB_MOUNTED | VPB_RAW_MOUNT, false},
        {"raw file system", true, VPB_MOUNTED, false},
        {"raw file system with 0x8", true, VPB_MOUNTED | 0x8, true},
        {"raw file system with 0x8 and 0x10", true, VPB_MOUNTED | 0x8 | VPB_RAW_MOUNT, false},
    };
    PVPB vpb = Disk->Vpb;
    USHORT saved = vpb->Flags;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        vpb->DeviceObject = c.Raw ? raw : Fs;
        vpb->Flags = c.Flags;
        EXPECT_EQ(PxGetMountedFileSystem(Disk), c.Mounted);
    }
    // TearDown changes only the VPB_MOUNTED bit, so other bits left by the last case would stay.
    // The device pointer is restored before the raw device is deleted, so that the VPB never
    // points to a deleted device.
    vpb->Flags = saved;
    vpb->DeviceObject = Fs;
    EXPECT_FALSE(PxGetMountedFileSystem(nullptr));
    IoDeleteDevice(raw);
    tvnt::IoUnloadDriver(rawDriver);
}

// TRUE takes the lock and keeps it, so no unlock follows the dismount. FALSE sends the write and
// the dismount without a lock.
TEST_F(FsControlTest, WipeWritesOneClusterOfZerosAtTheStart) {
    HANDLE volume = OpenVolume();
    EXPECT_EQ(PxWipeAndDismountVolume(volume, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_LOCK_VOLUME, 1, FSCTL_DISMOUNT_VOLUME})) << "the lock stays";
    EXPECT_EQ(gSeen.WriteOffset, 0);
    EXPECT_EQ(gSeen.WriteLength, 4096u);
    EXPECT_TRUE(gSeen.WriteZeros);
    gSeen.Controls.clear();
    EXPECT_EQ(PxWipeAndDismountVolume(volume, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{1, FSCTL_DISMOUNT_VOLUME}));
    ZwClose(volume);
}

TEST_F(FsControlTest, ControlsByHandleAndByName) {
    HANDLE volume = OpenVolume();
    EXPECT_EQ(PxLockVolume(volume), STATUS_SUCCESS);
    EXPECT_EQ(PxFsControl(volume, FSCTL_UNLOCK_VOLUME), STATUS_SUCCESS);
    ZwClose(volume);
    ULONG input = 7;
    EXPECT_EQ(PxFsControlByName(&NameView, FSCTL_SET_SPARSE, &input, sizeof(input)), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_SET_SPARSE}));
    // A length of 4 without a buffer is refused, while the directory test shows that no buffer
    // with length 0 is accepted.
    EXPECT_EQ(PxFsControlByName(&NameView, FSCTL_SET_SPARSE, nullptr, 4), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxFsControl(nullptr, FSCTL_LOCK_VOLUME), STATUS_INVALID_PARAMETER);
}

// The first open asks for a file and Dispatch refuses it, so a second open asks for a directory.
// The control must still arrive only once, through the open that worked.
TEST_F(FsControlTest, ControlByNameOpensADirectoryAsADirectory) {
    std::u16string path = Name + u"\\folder";
    UNICODE_STRING view = View(path);
    EXPECT_EQ(PxFsControlByName(&view, FSCTL_SET_SPARSE, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(Controls(), (std::vector<ULONG>{FSCTL_SET_SPARSE}));
    EXPECT_EQ(gSeen.CreateOptions, (std::vector<ULONG>{FILE_NON_DIRECTORY_FILE, FILE_DIRECTORY_FILE}));
}

TEST_F(FsControlTest, VolumeSizeOfTheHostVolume) {
    std::u16string root = u"\\??\\C:\\";
    UNICODE_STRING view = View(root);
    HANDLE handle = nullptr;
    ASSERT_EQ(PxOpenFile(&view, nullptr, 0, FILE_OPEN, 0, 0, PX_ACCESS_READ_DIR, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         FILE_DIRECTORY_FILE, 0, 0, &handle),
              STATUS_SUCCESS);
    PFILE_FS_SIZE_INFORMATION size = nullptr;
    ASSERT_EQ(PxQueryVolumeSize(handle, 0, &size), STATUS_SUCCESS);
    EXPECT_EQ(size->BytesPerSector, 512u);
    EXPECT_EQ(size->SectorsPerAllocationUnit, 8u);
    // The host decides how large the volume is, so only a positive total is required. The
    // geometry, in contrast, is fixed.
    EXPECT_GT(size->TotalAllocationUnits.QuadPart, 0);
    // The query allocates the result and the caller frees it. The fixture would report it as
    // leaked pool otherwise.
    PxFree(size);
    ZwClose(handle);
    EXPECT_EQ(PxQueryVolumeSize(nullptr, 0, &size), STATUS_INVALID_PARAMETER);
}

} // namespace
