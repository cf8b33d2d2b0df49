// Formatting a live volume through the control device, against a file system that records
// every request it meets: the whole request is checked before the old file system is
// touched, then the old one loses its first cluster and is dismounted under its lock, the
// new one is written and, for NTFS with option bit 0, its root is compressed and the result
// told as it happened. Initial folders are made from the top down, each once.
#include "old_volume_fixture.h"

#include "format_status.h"
#include "formatting/format_mounted.h"
#include "image/backend.h"
#include "pool.h"
#include "recording_fs.h"
#include "store/store_api.h"
#include "volume/volume.h"

namespace {

using Log = std::vector<std::string>;

ULONG Spec(ULONG code, ULONG exponent = 0) {
    return code | (exponent << 16);
}

// The old file system: its first cluster goes, then it is dismounted, all under its lock.
const Log kRemoval = {"open volume", "size", "lock", "write 0+4096", "dismount"};
// The new NTFS mounts at the root's open; the folder is compressed and its attributes read.
const Log kCompression = {"mount", "open \\", "compress 1", "attributes"};

Log Join(const Log &first, const Log &second) {
    Log joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    return joined;
}

class FormatMountedTest : public OldVolumeTest {
protected:
    void SetUp() override {
        OldVolumeTest::SetUp();
        if (HasFatalFailure())
            return;
        fs_ = recfs::Load();
    }
    void TearDown() override {
        if (fs_ != nullptr) {
            recfs::Unload(fs_);
        }
        EngineDriverTest::TearDown();
    }

    // The recording file system mounts at the first open of a path, as a user's would.
    void MountOldFileSystem() {
        HANDLE root = nullptr;
        ASSERT_EQ(OpenPath(u"\\", &root), STATUS_SUCCESS);
        ZwClose(root);
        EXPECT_EQ(recfs::TakeLog(), (Log{"mount", "open \\"}));
    }

    NTSTATUS OpenPath(const std::u16string &below, HANDLE *handle) {
        std::u16string name(volume_->deviceName->Buffer, volume_->deviceName->Length / sizeof(WCHAR));
        name += below;
        UNICODE_STRING path = {(USHORT)(name.size() * 2), (USHORT)(name.size() * 2), name.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &path, OBJ_KERNEL_HANDLE | OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        IO_STATUS_BLOCK io = {};
        return ZwCreateFile(handle, FILE_READ_DATA | SYNCHRONIZE, &attributes, &io, nullptr, 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    }

    NTSTATUS Format(ULONG options, ULONG spec, const std::string &label) {
        TvFormatVolumeRequest head = {options, handle_, spec, (USHORT)label.size(), 0};
        std::vector<UCHAR> bytes = Bytes(head);
        Append(&bytes, label.data(), label.size());
        return Control(IOCTL_TV_FORMAT_VOLUME, bytes).Status;
    }

    std::vector<UCHAR> Contents(ULONGLONG offset = 0, ULONG length = (ULONG)kOldVolumeSize) {
        std::vector<UCHAR> bytes(length);
        StoreStatusBlock block = {};
        EXPECT_EQ(StoreRead(volume_->backend->store, bytes.data(), offset, length, &block, StoreCopyPlain),
                  STATUS_SUCCESS);
        return bytes;
    }

    bool OldFileSystemMounted() { return (volume_->device->Vpb->Flags & VPB_MOUNTED) != 0; }

    PDRIVER_OBJECT fs_ = nullptr;
};

TEST_F(FormatMountedTest, RequestsFollowTheOrderAndCompressionIsReportedAsItHappened) {
    struct Case {
        const char *Name;
        ULONG Options, Spec;
        bool CompressionTakes;
        NTSTATUS CompressionAnswer;
        NTSTATUS Expected;
        Log Requests;
    } cases[] = {
        {"NTFS, root compressed", 1, Spec(TV_FS_NTFS), true, STATUS_SUCCESS, STATUS_SUCCESS,
         Join(kRemoval, kCompression)},
        {"NTFS, request taken but nothing compressed", 1, Spec(TV_FS_NTFS), false, STATUS_SUCCESS, STATUS_NOT_SUPPORTED,
         Join(kRemoval, kCompression)},
        {"NTFS, compression refused", 1, Spec(TV_FS_NTFS), true, STATUS_INVALID_DEVICE_REQUEST,
         STATUS_INVALID_DEVICE_REQUEST, Join(kRemoval, {"mount", "open \\", "compress 1"})},
        {"NTFS without option bit 0", 0, Spec(TV_FS_NTFS), true, STATUS_SUCCESS, STATUS_SUCCESS, kRemoval},
        {"NTFS with an explicit cluster size", 1, Spec(TV_FS_NTFS, 12), true, STATUS_SUCCESS, STATUS_SUCCESS, kRemoval},
        {"exFAT with option bit 0", 1, Spec(TV_FS_EXFAT), true, STATUS_SUCCESS, STATUS_SUCCESS, kRemoval},
    };
    for (const Case &c : cases) {
        MountOldFileSystem();
        {
            std::lock_guard guard(recfs::Fs().Lock);
            recfs::Fs().CompressionTakes = c.CompressionTakes;
            recfs::Fs().CompressionAnswer = c.CompressionAnswer;
        }
        EXPECT_EQ(Format(c.Options, c.Spec, "NEW"), c.Expected) << c.Name;
        EXPECT_EQ(recfs::TakeLog(), c.Requests) << c.Name;
        std::vector<UCHAR> boot = Contents(0, 512);
        const char *oem = (c.Spec & 0xFFFF) == TV_FS_NTFS ? "NTFS    " : "EXFAT   ";
        EXPECT_EQ(std::string(boot.begin() + 3, boot.begin() + 11), oem) << c.Name;
        // Whatever mounted for the compression goes, so that the next case mounts afresh.
        std::lock_guard guard(recfs::Fs().Lock);
        recfs::SetVpbFlags(0, VPB_MOUNTED);
    }
}

// A file system that refuses the lock to a shared open is wiped and dismounted through an
// open that shares only reading, without the lock.
TEST_F(FormatMountedTest, RefusedLockIsAskedAgainThroughAReadSharedOpen) {
    MountOldFileSystem();
    {
        std::lock_guard guard(recfs::Fs().Lock);
        recfs::Fs().LockRefusals = 1;
    }
    EXPECT_EQ(Format(0, Spec(TV_FS_FAT32), "NEW"), STATUS_SUCCESS);
    EXPECT_EQ(recfs::TakeLog(),
              (Log{"open volume", "size", "lock refused", "open volume", "size", "write 0+4096", "dismount"}));
}

// Every request the formatter would refuse is refused before the old file system is
// touched: not a byte of the volume changes, and its file system stays mounted.
TEST_F(FormatMountedTest, RefusedReformatLeavesEveryByteAndTheMount) {
    struct Case {
        const char *Name;
        ULONG Spec;
        const char *Label;
        NTSTATUS Expected;
    } cases[] = {
        {"NTFS with 128 KiB clusters", Spec(TV_FS_NTFS, 17), "DATA", STATUS_INVALID_PARAMETER},
        {"cluster exponent 8", Spec(TV_FS_FAT, 8), "DATA", STATUS_INVALID_PARAMETER},
        {"cluster exponent 26", Spec(TV_FS_EXFAT, 26), "DATA", STATUS_INVALID_PARAMETER},
        {"file-system code 5", Spec(5), "DATA", STATUS_INVALID_PARAMETER},
        {"FAT label with a dot", Spec(TV_FS_FAT), "my.disk", STATUS_INVALID_VOLUME_LABEL},
        {"FAT32 label with wildcards", Spec(TV_FS_FAT32), "*?/:", STATUS_INVALID_VOLUME_LABEL},
        {"exFAT label of 12 characters", Spec(TV_FS_EXFAT), "TWELVE CHARS", STATUS_INVALID_VOLUME_LABEL},
        {"NTFS label of 33 characters", Spec(TV_FS_NTFS), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456",
         STATUS_INVALID_VOLUME_LABEL},
        {"FAT16 clusters of 64 KiB on 512-byte sectors", Spec(TV_FS_FAT, 17), "DATA", STATUS_INVALID_PARAMETER},
    };
    MountOldFileSystem();
    // Files of the old file system, somewhere in its data area.
    std::vector<UCHAR> files(1 << 20);
    for (size_t i = 0; i < files.size(); ++i) {
        files[i] = (UCHAR)(i * 131 + 7);
    }
    StoreStatusBlock block = {};
    ASSERT_EQ(
        StoreWrite(volume_->backend->store, 0, files.data(), 40ull << 20, (ULONG)files.size(), &block, StoreCopyPlain),
        STATUS_SUCCESS);
    const std::vector<UCHAR> before = Contents();
    for (const Case &c : cases) {
        EXPECT_EQ(Format(0, c.Spec, c.Label), c.Expected) << c.Name;
        EXPECT_TRUE(recfs::TakeLog().empty()) << c.Name;
        EXPECT_TRUE(Contents() == before) << c.Name;
        EXPECT_TRUE(OldFileSystemMounted()) << c.Name;
    }
}

// A format that fails once writing began leaves no file system mounted on what it wrote.
TEST_F(FormatMountedTest, FailureAfterWritingBeganLeavesTheVolumeDismounted) {
    MountOldFileSystem();
    tvnt::FailPoolAllocationAfter(1, tvnt::MakePoolTag("Xfmt"));
    EXPECT_EQ(Format(0, Spec(TV_FS_NTFS), "NEW"), STATUS_INSUFFICIENT_RESOURCES);
    tvnt::FailPoolAllocationAfter(0);
    EXPECT_EQ(recfs::TakeLog(), kRemoval);
    EXPECT_FALSE(OldFileSystemMounted());
}

TEST_F(FormatMountedTest, InitialFoldersAreMadeFromTheTopDownOnce) {
    MountOldFileSystem();
    UNICODE_STRING folder;
    RtlInitUnicodeString(&folder, u"Work\\Projects\\2024");
    EXPECT_EQ(FormattingCreateInitialFolders(volume_->deviceName, &folder), STATUS_SUCCESS);
    EXPECT_EQ(recfs::TakeLog(), (Log{"mkdir \\Work", "mkdir \\Work\\Projects", "mkdir \\Work\\Projects\\2024"}));
    EXPECT_EQ(FormattingCreateInitialFolders(volume_->deviceName, &folder), STATUS_SUCCESS);
    EXPECT_EQ(recfs::TakeLog(), (Log{"open \\Work\\Projects\\2024"})) << "an existing folder is only looked at";

    UNICODE_STRING bare;
    RtlInitUnicodeString(&bare, u"Work");
    EXPECT_EQ(FormattingCreateDirectory(&bare), STATUS_OBJECT_PATH_INVALID);
    UNICODE_STRING empty = {};
    EXPECT_EQ(FormattingCreateDirectory(&empty), STATUS_INVALID_PARAMETER);
}

} // namespace
