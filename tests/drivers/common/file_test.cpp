// The file layer on a temporary folder of the host volume.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "dos_path.h"
#include "file.h"
#include "file_delete.h"
#include "flush.h"
#include "fs_control.h"
#include "host_folder.h"
#include "reference.h"

namespace {

// The helpers turn a short name into a full path. Each keeps the path in a local string, because a
// UNICODE_STRING only points at its characters.
class FileTest : public HostFolderTest {
protected:
    // Also opens existing files when given FILE_OPEN. The default share mode of 0 keeps everyone
    // else out until the handle is closed.
    NTSTATUS Create(const std::string &name, ULONG disposition, HANDLE *handle, ULONG share = 0) {
        std::u16string path = Path(name);
        UNICODE_STRING text = View(path);
        return PxOpenFile(&text, nullptr, 0, disposition, 0, 0, FILE_ALL_ACCESS, share, FILE_NON_DIRECTORY_FILE, 0, 0,
                          handle);
    }
    bool Exists(const std::string &name) {
        std::u16string path = Path(name);
        UNICODE_STRING text = View(path);
        return PxFileExists(&text);
    }
    NTSTATUS Delete(const std::string &name) {
        std::u16string path = Path(name);
        UNICODE_STRING text = View(path);
        return PxDeleteFile(&text);
    }
};

TEST_F(FileTest, CreateWriteSizeAndEndOfFile) {
    HANDLE h;
    ASSERT_EQ(Create("f", FILE_CREATE, &h), STATUS_SUCCESS);
    EXPECT_EQ(PxWriteFile(h, "hello world", 11), STATUS_SUCCESS);
    // Writing nothing from a null buffer succeeds and leaves the size at 11.
    EXPECT_EQ(PxWriteFile(h, nullptr, 0), STATUS_SUCCESS);
    ULONG64 size = 0;
    EXPECT_EQ(PxGetFileSize(h, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 11u);
    // Offset 6 is the "w" of "world". Writes go to the current position, so this one gives "hello
    // WORLD", and the write after the rewind replaces the first letter.
    EXPECT_EQ(PxSetFilePosition(h, 6), STATUS_SUCCESS);
    EXPECT_EQ(PxWriteFile(h, "WORLD", 5), STATUS_SUCCESS);
    EXPECT_EQ(PxRewindFile(h), STATUS_SUCCESS);
    EXPECT_EQ(PxWriteFile(h, "H", 1), STATUS_SUCCESS);
    EXPECT_EQ(PxFlushFile(h), STATUS_SUCCESS);
    EXPECT_EQ(HostContent("f"), "Hello WORLD");
    EXPECT_EQ(PxSetEndOfFile(h, 5), STATUS_SUCCESS);
    EXPECT_EQ(PxGetFileSize(h, &size), STATUS_SUCCESS);
    EXPECT_EQ(size, 5u);
    ZwClose(h);
    EXPECT_EQ(HostContent("f"), "Hello");
    EXPECT_EQ(PxWriteFile(nullptr, "x", 1), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(PxGetFileSize(nullptr, &size), STATUS_INVALID_PARAMETER);
}

TEST_F(FileTest, OpenWithoutHandleOnlyForCreation) {
    std::u16string path = Path("made");
    UNICODE_STRING text = View(path);
    // Opening an existing file without taking the handle would achieve nothing, so it is refused;
    // a disposition that can create leaves a file behind.
    EXPECT_EQ(PxOpenFile(&text, nullptr, 0, FILE_OPEN, 0, 0, FILE_ALL_ACCESS, 0, 0, 0, 0, nullptr),
              STATUS_INVALID_PARAMETER);
    // The dispositions run from 0 to 5 (FILE_OVERWRITE_IF), so 6 is the first invalid one.
    EXPECT_EQ(PxOpenFile(&text, nullptr, 0, 6, 0, 0, FILE_ALL_ACCESS, 0, 0, 0, 0, nullptr), STATUS_INVALID_PARAMETER);
    EXPECT_FALSE(HostExists("made"));
    EXPECT_EQ(PxOpenFile(&text, nullptr, 0, FILE_OVERWRITE_IF, 0, 0, FILE_ALL_ACCESS, 0, 0, 0, 0, nullptr),
              STATUS_SUCCESS);
    EXPECT_TRUE(HostExists("made"));
}

TEST_F(FileTest, DrivePathReachesTheSameFile) {
    WriteHostFile("d", "drive");
    std::u16string path = Path("d", u"C:");
    UNICODE_STRING text = View(path);
    HANDLE h;
    ASSERT_EQ(PxOpenFileForRead(&text, &h, 0), STATUS_SUCCESS);
    PxFileInfo viaDrive, viaNt;
    EXPECT_EQ(PxQueryFileInfo(h, &viaDrive), STATUS_SUCCESS);
    ZwClose(h);
    std::u16string nt = Path("d");
    UNICODE_STRING ntText = View(nt);
    ASSERT_EQ(PxOpenFileForRead(&ntText, &h, 0), STATUS_SUCCESS);
    EXPECT_EQ(PxQueryFileInfo(h, &viaNt), STATUS_SUCCESS);
    ZwClose(h);
    // Equal file indexes show that the drive path and the device path lead to one file, not just
    // to two files with the same content.
    EXPECT_EQ(viaDrive.FileIndex, viaNt.FileIndex);
    // A digit is not a drive letter.
    std::u16string bad = u"1:\\x";
    UNICODE_STRING badText = View(bad);
    EXPECT_NE(PxOpenFileForRead(&badText, &h, 0), STATUS_SUCCESS);
}

TEST_F(FileTest, QueryFileInfo) {
    WriteHostFile("a long file name.text", std::string(5000, 'x'));
    std::u16string path = Path("a long file name.text");
    UNICODE_STRING text = View(path);
    HANDLE h;
    ASSERT_EQ(PxOpenFileForRead(&text, &h, 0), STATUS_SUCCESS);
    PxFileInfo info;
    ASSERT_EQ(PxQueryFileInfo(h, &info), STATUS_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat(Host("a long file name.text").c_str(), &st), 0);
    EXPECT_EQ(info.Kind, 0u);
    EXPECT_EQ(info.FileIndex, st.st_ino);
    EXPECT_EQ(info.EndOfFile, 5000u);
    // st_blocks counts units of 512 bytes, whatever the block size of the file system.
    EXPECT_EQ(info.AllocationSize, ULONG64(st.st_blocks) * 512);
    EXPECT_EQ(info.Links, 1u);
    EXPECT_NE(info.LastWriteTime, 0u);
    // The short name drops the spaces, keeps six letters before "~1" and cuts the extension to
    // three.
    EXPECT_EQ(std::u16string(info.ShortName, info.ShortNameLength / 2), u"ALONGF~1.TEX");
    ZwClose(h);
    EXPECT_EQ(PxQueryFileInfo(nullptr, &info), STATUS_INVALID_PARAMETER);
}

TEST_F(FileTest, ShortWriteIsAFailure) {
    HANDLE h;
    ASSERT_EQ(Create("small", FILE_CREATE, &h), STATUS_SUCCESS);
    // The write starts 4 KiB below the 64 KiB limit, so half of it fits and the system reports a
    // short count. Starting at the limit itself would raise SIGXFSZ, which ends the process by
    // default.
    ASSERT_EQ(PxSetFilePosition(h, 60 * 1024), STATUS_SUCCESS);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit limit = saved;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<char> data(8192, 'z');
    NTSTATUS status = PxWriteFile(h, data.data(), 8192); // only 4 KiB fit
    // The limit holds for the whole process, so it is restored before anything else can write.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(NT_SUCCESS(status));
    ZwClose(h);
}

TEST_F(FileTest, ShareModesRefuseTheSecondOpen) {
    HANDLE first, second;
    ASSERT_EQ(Create("s", FILE_CREATE, &first, 0), STATUS_SUCCESS);
    // The second open is willing to share, but the first one is not, and that alone is enough to
    // refuse it.
    EXPECT_EQ(Create("s", FILE_OPEN, &second, FILE_SHARE_READ | FILE_SHARE_WRITE), STATUS_SHARING_VIOLATION);
    std::u16string path = Path("s");
    UNICODE_STRING text = View(path);
    EXPECT_EQ(PxOpenFileForRead(&text, &second, 0), STATUS_SHARING_VIOLATION);
    EXPECT_TRUE(Exists("s")) << "a file in use exists";
    ZwClose(first);
    ASSERT_EQ(PxOpenFileForRead(&text, &second, 0), STATUS_SUCCESS);
    ZwClose(second);
}

TEST_F(FileTest, SparseFileAndZeroedRange) {
    HANDLE h;
    ASSERT_EQ(Create("sparse", FILE_CREATE, &h), STATUS_SUCCESS);
    // The handle shares nothing, so it must be closed before PxFsControlByName can open the file
    // by name.
    ZwClose(h);
    std::u16string path = Path("sparse");
    UNICODE_STRING text = View(path);
    ASSERT_EQ(PxFsControlByName(&text, FSCTL_SET_SPARSE, nullptr, 0), STATUS_SUCCESS);
    const ULONG64 mib = 1024 * 1024;
    ASSERT_EQ(Create("sparse", FILE_OPEN, &h, FILE_SHARE_READ | FILE_SHARE_WRITE), STATUS_SUCCESS);
    // Setting the end first makes the whole 16 MiB a hole; the loop then fills one megabyte at 0
    // and one at 8 MiB.
    ASSERT_EQ(PxSetEndOfFile(h, 16 * mib), STATUS_SUCCESS);
    std::vector<char> data(mib, 'd');
    for (ULONG64 at : {ULONG64(0), 8 * mib}) {
        ASSERT_EQ(PxSetFilePosition(h, at), STATUS_SUCCESS);
        ASSERT_EQ(PxWriteFile(h, data.data(), ULONG(mib)), STATUS_SUCCESS);
    }
    ZwClose(h);
    struct stat st;
    ASSERT_EQ(stat(Host("sparse").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(16 * mib));
    // Two megabytes hold data, and the third is slack for the file system's own bookkeeping.
    EXPECT_LE(ULONG64(st.st_blocks) * 512, 3 * mib) << "holes stay unallocated";

    FILE_ZERO_DATA_INFORMATION zero;
    zero.FileOffset.QuadPart = 8 * mib;
    // The end is exclusive, so exactly the second written megabyte is zeroed.
    zero.BeyondFinalZero.QuadPart = 9 * mib;
    ASSERT_EQ(PxFsControlByName(&text, FSCTL_SET_ZERO_DATA, &zero, sizeof(zero)), STATUS_SUCCESS);
    int fd = open(Host("sparse").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_HOLE), off_t(mib));
    // SEEK_DATA fails when only a hole follows the offset.
    EXPECT_EQ(lseek(fd, mib, SEEK_DATA), -1) << "the zeroed megabyte was the last data";
    // Starts at 1 so that the 0 checked below must come from the read.
    char byte = 1;
    EXPECT_EQ(pread(fd, &byte, 1, 8 * mib + 100), 1);
    EXPECT_EQ(byte, 0);
    close(fd);
    ASSERT_EQ(stat(Host("sparse").c_str(), &st), 0);
    EXPECT_LE(ULONG64(st.st_blocks) * 512, 2 * mib);
    EXPECT_EQ(PxFsControlByName(&text, FSCTL_SET_ZERO_DATA, nullptr, sizeof(zero)), STATUS_INVALID_PARAMETER);
}

TEST_F(FileTest, ExistsAndDelete) {
    WriteHostFile("gone", "x");
    EXPECT_TRUE(Exists("gone"));
    EXPECT_FALSE(Exists("missing"));
    // A missing parent folder counts as a missing file.
    EXPECT_FALSE(Exists("no folder\\missing"));
    EXPECT_FALSE(PxFileExists(nullptr));
    EXPECT_EQ(Delete("gone"), STATUS_SUCCESS);
    EXPECT_FALSE(HostExists("gone"));
    EXPECT_EQ(Delete("gone"), STATUS_OBJECT_NAME_NOT_FOUND);
    std::filesystem::create_directory(Host("folder"));
    // Deleting a file must not remove a folder, not even an empty one.
    EXPECT_EQ(Delete("folder"), STATUS_FILE_IS_A_DIRECTORY);
    EXPECT_TRUE(HostExists("folder"));
}

// The delete goes through the handle of the checked open: a user who may not delete the
// file cannot get it deleted, and the kernel's own rights do not stand in for theirs.
TEST_F(FileTest, UserCannotDeleteThroughTheLibrary) {
    constexpr ULONG Uid = 54321; // no such user: the other class of the mode bits
    WriteHostFile("victim", "keep me");
    // Mode 0600 shuts the user out of the file, while 0755 on the folder lets them reach it but
    // not remove entries. The refusal is thus about the file's rights and not about an unreachable
    // path.
    chmod(Host("victim").c_str(), 0600);
    chmod(dir_.c_str(), 0755);
    LUID logon;
    ASSERT_EQ(tvnt::CreateLogonSession({Uid, 1, false}, &logon), STATUS_SUCCESS);
    PEPROCESS process;
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    ASSERT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
    // Only these two calls run as the user. Their results are kept and checked after leaving, when
    // the test can read the file under its own identity again.
    NTSTATUS deleted = Delete("victim");
    bool exists = Exists("victim"); // the user may not read it, yet it exists
    tvnt::LeaveUserProcess();
    EXPECT_EQ(deleted, STATUS_ACCESS_DENIED);
    EXPECT_TRUE(exists);
    EXPECT_EQ(HostContent("victim"), "keep me");
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
    EXPECT_EQ(Delete("victim"), STATUS_SUCCESS) << "SYSTEM may";
}

// A link swapped in after the open does not redirect the delete; a link named by the path
// is itself deleted, not its target.
TEST_F(FileTest, DeleteIsNotRedirectedByLinks) {
    std::filesystem::create_directory(Host("dir"));
    WriteHostFile("dir/image", "mine");
    WriteHostFile("precious", "other");
    HANDLE h;
    std::u16string path = Path("dir\\image");
    UNICODE_STRING text = View(path);
    // IO_FORCE_ACCESS_CHECK has the rights checked against the caller, although the request comes
    // from kernel code. DELETE is what the handle needs for the later delete.
    ASSERT_EQ(PxOpenFile(&text, nullptr, 0, FILE_OPEN, 0, 0, DELETE | SYNCHRONIZE, 0, FILE_NON_DIRECTORY_FILE,
                         IO_FORCE_ACCESS_CHECK, 0, &h),
              STATUS_SUCCESS);
    // The open file moves to moved/image, and a link to another file takes over its old path.
    // Deleting by path now would hit the link or its target; the handle still stands for the file
    // that was opened.
    std::filesystem::rename(Host("dir"), Host("moved"));
    std::filesystem::create_directory(Host("dir"));
    std::filesystem::create_symlink(Host("precious"), Host("dir/image"));
    EXPECT_EQ(PxDeleteFileByHandle(h), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_FALSE(HostExists("moved/image"));
    EXPECT_TRUE(HostExists("dir/image"));
    EXPECT_EQ(HostContent("precious"), "other");

    // Second half: the path itself now names a link, and the link goes while its target stays.
    EXPECT_EQ(Delete("dir\\image"), STATUS_SUCCESS);
    EXPECT_FALSE(HostExists("dir/image"));
    EXPECT_EQ(HostContent("precious"), "other");
    EXPECT_EQ(PxDeleteFileByHandle(nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(FileTest, DosPathOfFile) {
    WriteHostFile("a long file name.text", "x");
    std::u16string path = Path("a long file name.text");
    UNICODE_STRING text = View(path);
    HANDLE h;
    ASSERT_EQ(PxOpenFileForRead(&text, &h, 0), STATUS_SUCCESS);
    PVOID file = nullptr;
    ASSERT_EQ(PxReferenceObjectByHandle(h, &file), STATUS_SUCCESS);
    // Both sources of the drive letter have to give the same path for the same open file.
    for (bool hideApcTest : {false, true}) {
        SCOPED_TRACE(hideApcTest ? "letters from the links" : "letters from the platform");
        tvnt::MmHideSystemRoutine("KeAreAllApcsDisabled", hideApcTest);
        PxInitSystemRoutines();
        PUNICODE_STRING dos = nullptr;
        ASSERT_EQ(PxGetDosPathOfFile(static_cast<PFILE_OBJECT>(file), 0, 0, &dos), STATUS_SUCCESS);
        // The device part of the path is replaced by the letter and the rest stays unchanged.
        EXPECT_EQ(std::u16string(dos->Buffer, dos->Length / 2), Path("a long file name.text", u"C:"));
        PxFreeString(&dos);
    }
    tvnt::MmHideSystemRoutine("KeAreAllApcsDisabled", false);
    PxDereferenceObject(file);
    ZwClose(h);
    PUNICODE_STRING dos = nullptr;
    EXPECT_EQ(PxGetDosPathOfFile(nullptr, 0, 0, &dos), STATUS_INVALID_PARAMETER);
}

TEST_F(FileTest, FlushVolumeBothWays) {
    std::u16string name = u"\\Device\\HarddiskVolume1";
    UNICODE_STRING text = View(name);
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT top = nullptr;
    // Only the file object comes back referenced. The device pointers are good for as long as that
    // reference is held, which is why it is released after the last flush.
    ASSERT_EQ(IoGetDeviceObjectPointer(&text, FILE_READ_ATTRIBUTES, &file, &top), STATUS_SUCCESS);
    PDEVICE_OBJECT fs = IoGetRelatedDeviceObject(file);
    for (bool hide : {false, true}) {
        SCOPED_TRACE(hide ? "hand-built request" : "ZwFlushBuffersFile");
        tvnt::MmHideSystemRoutine("ZwFlushBuffersFile", hide);
        PxInitSystemRoutines();
        // Confirms that the hiding took effect; otherwise both rounds could pass through the same
        // route.
        EXPECT_EQ(PxSystemRoutines.FlushBuffersFile == nullptr, hide);
        EXPECT_EQ(PxFlushVolume(fs), STATUS_SUCCESS);
    }
    tvnt::MmHideSystemRoutine("ZwFlushBuffersFile", false);
    ObDereferenceObject(file);
    EXPECT_EQ(PxFlushVolume(nullptr), STATUS_INVALID_PARAMETER);
}

} // namespace
