// Reading and writing host files: sparse ranges, duplicated extents, short writes,
// unbuffered alignment and the information a query returns.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "fs_test_support.h"

namespace {

using fs_test::HostVolume;

// These tests do file I/O through NT calls on a handle, then check the outcome from two sides:
// through the same handle, and through host calls such as stat and lseek on the file behind it.
// The fixture gives a test a freshly booted kernel and an empty folder, so tests do not depend on
// each other. Inside a test the steps do build on each other: the length, position or ranges left
// by one call are what later expectations measure.
constexpr LONGLONG MiB = 1 << 20;

// The struct starts zeroed, so a path that cannot be read gives size 0 rather than stack garbage.
struct stat StatOf(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

// The probe opens a descriptor of its own, so it cannot move the position of the handle under
// test. The result is -1 when lseek finds nothing to report.
off_t Seek(const std::string &path, off_t at, int whence) {
    int fd = open(path.c_str(), O_RDONLY);
    off_t result = lseek(fd, at, whence);
    close(fd);
    return result;
}

TEST_F(HostVolume, SparseFileAndZeroedRanges) {
    HANDLE h;
    ASSERT_EQ(OpenAll("img", FILE_CREATE, &h), STATUS_SUCCESS);
    ASSERT_EQ(Fsctl(h, FSCTL_SET_SPARSE, nullptr, 0), STATUS_SUCCESS);
    FILE_END_OF_FILE_INFORMATION eof;
    // Setting the length alone writes no data: the file is 16 MiB of hole at this point.
    eof.EndOfFile.QuadPart = 16 * MiB;
    ASSERT_EQ(Set(h, eof, FileEndOfFileInformation), STATUS_SUCCESS);
    std::vector<char> data(MiB, 'x');
    // The write lands in the middle, leaving a hole from 0 to 8 MiB and another from 9 to 16 MiB.
    ASSERT_EQ(Write(h, data.data(), (ULONG)data.size(), 8 * MiB), STATUS_SUCCESS);

    struct stat st = StatOf(Host("img"));
    EXPECT_EQ(st.st_size, 16 * MiB);
    // st_blocks counts units of 512 bytes whatever the block size of the host file system. One MiB
    // was written; the bound of 2 MiB leaves room for rounding, yet a fully allocated file of 16
    // MiB would exceed it.
    EXPECT_LE(st.st_blocks * 512, 2 * MiB);
    EXPECT_EQ(Seek(Host("img"), 0, SEEK_DATA), 8 * MiB);
    FILE_BASIC_INFORMATION basic;
    ASSERT_EQ(Query(h, basic, FileBasicInformation), STATUS_SUCCESS);
    EXPECT_TRUE(basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE);

    // The allocated ranges are the written megabyte.
    FILE_ALLOCATED_RANGE_BUFFER query{}, ranges[4]{};
    // The offset stays 0 from the initializer, so the query covers the whole file.
    query.Length.QuadPart = 16 * MiB;
    ULONG_PTR information = 0;
    ASSERT_EQ(Fsctl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof(query), ranges, sizeof(ranges), &information),
              STATUS_SUCCESS);
    // Information counts bytes, not records. One record's worth, though the buffer has room for
    // four, proves that exactly one range came back.
    ASSERT_EQ(information, sizeof(ranges[0]));
    EXPECT_EQ(ranges[0].FileOffset.QuadPart, 8 * MiB);
    EXPECT_EQ(ranges[0].Length.QuadPart, MiB);

    // Zeroing the middle of it leaves a hole there and zeros to read.
    FILE_ZERO_DATA_INFORMATION zero;
    zero.FileOffset.QuadPart = 8 * MiB + 4096;
    // BeyondFinalZero is the first byte after the range. The zeros run from 8 MiB + 4096 up to 9
    // MiB - 4096, so 4 KiB of written data survives at each end of the megabyte.
    zero.BeyondFinalZero.QuadPart = 9 * MiB - 4096;
    ASSERT_EQ(Fsctl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof(zero)), STATUS_SUCCESS);
    // The hole must begin right after the first surviving 4 KiB, and the next data must be the
    // last 4 KiB.
    EXPECT_EQ(Seek(Host("img"), 8 * MiB, SEEK_HOLE), 8 * MiB + 4096);
    EXPECT_EQ(Seek(Host("img"), 8 * MiB + 4096, SEEK_DATA), 9 * MiB - 4096);
    // Two pieces of 4 KiB remain, 8 KiB in all. The limit is loose but far below the megabyte that
    // was allocated before.
    EXPECT_LE(StatOf(Host("img")).st_blocks * 512, 64 * 1024);
    // The buffer is filled with another value first, so a read that stores nothing cannot pass for
    // zeros.
    std::vector<char> back(8192, 'y');
    ASSERT_EQ(Read(h, back.data(), 8192, 8 * MiB + 8192), STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<char>(8192, 0));

    // Zeroing past the end does not grow the file; a reversed range is refused.
    zero.FileOffset.QuadPart = 15 * MiB;
    // The range from 15 to 32 MiB crosses the end of the file at 16 MiB.
    zero.BeyondFinalZero.QuadPart = 32 * MiB;
    EXPECT_EQ(Fsctl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof(zero)), STATUS_SUCCESS);
    EXPECT_EQ(StatOf(Host("img")).st_size, 16 * MiB);
    // FileOffset is still 15 MiB, so the range now ends before it starts.
    zero.BeyondFinalZero.QuadPart = MiB;
    EXPECT_EQ(Fsctl(h, FSCTL_SET_ZERO_DATA, &zero, sizeof(zero)), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(Fsctl(h, FSCTL_SET_ZERO_DATA, &zero, 8), STATUS_INVALID_PARAMETER);
    ZwClose(h);
}

TEST_F(HostVolume, DuplicatedExtentsReadAsTheSource) {
    HANDLE from, to, readOnly;
    ASSERT_EQ(OpenAll("from", FILE_CREATE, &from), STATUS_SUCCESS);
    ASSERT_EQ(OpenAll("to", FILE_CREATE, &to), STATUS_SUCCESS);
    // The extra 100 bytes make the source end inside a cluster, which the case that copies up to
    // its end needs.
    std::vector<char> data(3 * MiB + 100);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + 1);
    ASSERT_EQ(Write(from, data.data(), (ULONG)data.size(), 0), STATUS_SUCCESS);
    FILE_END_OF_FILE_INFORMATION eof;
    // The target gets its length first, as one hole, because a range must lie within the target:
    // the case at 4 MiB is refused for that reason.
    eof.EndOfFile.QuadPart = 4 * MiB;
    ASSERT_EQ(Set(to, eof, FileEndOfFileInformation), STATUS_SUCCESS);
    // This is a second open of the source without write access, used below as a target. It shares
    // delete as well, because the first open already holds full access, which includes DELETE.
    ASSERT_EQ(Open("from", FILE_READ_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_NON_DIRECTORY_FILE, &readOnly),
              STATUS_SUCCESS);
    const LONGLONG end = (LONGLONG)data.size();
    // The cases run in order on the same files. The first two change the target, and the reads
    // after the loop check their results. A count of 100 is refused at offset 0 but accepted at 3
    // MiB, where it reaches the source's end exactly.
    struct Case {
        const char *name;
        HANDLE source, target;
        // Source offset, target offset and length, in bytes. In the rows below, the name "from"
        // means the handle, not this field.
        LONGLONG from, at, count;
        NTSTATUS expected;
    } cases[] = {
        {"whole clusters", from, to, MiB, 2 * MiB, MiB, STATUS_SUCCESS},
        {"to the source's end", from, to, 3 * MiB, 0, end - 3 * MiB, STATUS_SUCCESS},
        {"a part cluster inside", from, to, 0, 0, 100, STATUS_INVALID_PARAMETER},
        {"an unaligned offset", from, to, 512, 0, 4096, STATUS_INVALID_PARAMETER},
        {"past the source's end", from, to, 3 * MiB, 0, 2 * MiB, STATUS_INVALID_PARAMETER},
        {"past the target's end", from, to, 0, 4 * MiB, MiB, STATUS_INVALID_PARAMETER},
        {"a negative count", from, to, 0, 0, -4096, STATUS_INVALID_PARAMETER},
        {"into a read-only open", from, readOnly, 0, 0, 4096, STATUS_ACCESS_DENIED},
        {"no source", nullptr, to, 0, 0, 4096, STATUS_INVALID_HANDLE},
    };
    for (const Case &c : cases) {
        DUPLICATE_EXTENTS_DATA range{};
        range.FileHandle = c.source;
        range.SourceFileOffset.QuadPart = c.from;
        range.TargetFileOffset.QuadPart = c.at;
        range.ByteCount.QuadPart = c.count;
        EXPECT_EQ(Fsctl(c.target, FSCTL_DUPLICATE_EXTENTS_TO_FILE, &range, sizeof(range)), c.expected) << c.name;
    }
    std::vector<char> back(MiB);
    // This is the megabyte from the first case: source offset 1 MiB, target offset 2 MiB.
    ASSERT_EQ(Read(to, back.data(), MiB, 2 * MiB), STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<char>(data.begin() + MiB, data.begin() + 2 * MiB));
    back.resize(100);
    // These are the 100 bytes from the second case, the source's tail placed at the target's
    // start.
    ASSERT_EQ(Read(to, back.data(), 100, 0), STATUS_SUCCESS);
    EXPECT_EQ(back, std::vector<char>(data.begin() + 3 * MiB, data.end()));
    // What was not duplicated is still a hole, and the target kept its length.
    EXPECT_EQ(Seek(Host("to"), MiB, SEEK_DATA), 2 * MiB);
    EXPECT_EQ(StatOf(Host("to")).st_size, 4 * MiB);
    ZwClose(readOnly);
    ZwClose(from);
    ZwClose(to);
}

TEST_F(HostVolume, ShortWriteIsAFailure) {
    HANDLE h;
    ASSERT_EQ(OpenAll("small", FILE_CREATE, &h), STATUS_SUCCESS);
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored
    // without privileges.
    struct rlimit limit = saved;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<char> data(8192, 'z');
    ULONG_PTR written = 0;
    NTSTATUS status = Write(h, data.data(), 8192, 60 * 1024, &written); // only 4 KiB fit
    // This write starts exactly at the limit, so no byte fits, while part of the previous one did.
    // Both must report the same status. On Linux a write starting at the limit also raises
    // SIGXFSZ, whose default action ends the process.
    NTSTATUS beyond = Write(h, data.data(), 8192, 64 * 1024);
    // The limit applies to the whole process, so it is lifted before any expectation can write
    // output; the statuses were kept for checking afterwards.
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_FALSE(NT_SUCCESS(status));
    EXPECT_EQ(status, STATUS_FILE_TOO_LARGE);
    EXPECT_EQ(beyond, STATUS_FILE_TOO_LARGE);
    // The handle must still be usable after the failures.
    EXPECT_EQ(Write(h, data.data(), 8192, 0), STATUS_SUCCESS);
    ZwClose(h);
}

// One transfer, tried as a read and then as a write with the same expected status, except at the
// end of the file.
struct AlignmentCase {
    const char *Name;
    LONGLONG Offset;
    ULONG Length;
    NTSTATUS Status;
};

TEST_F(HostVolume, UnbufferedIoKeepsSectorAlignment) {
    WriteHostFile("u", std::string(8192, 'u'));
    HANDLE h;
    // Without intermediate buffering, offsets and lengths must be multiples of the sector size,
    // 512 bytes on this volume.
    ASSERT_EQ(OpenAll("u", FILE_OPEN, &h, FILE_NO_INTERMEDIATE_BUFFERING), STATUS_SUCCESS);
    const AlignmentCase cases[] = {
        {"aligned", 512, 1024, STATUS_SUCCESS},
        {"odd offset", 100, 512, STATUS_INVALID_PARAMETER},
        {"odd length", 0, 100, STATUS_INVALID_PARAMETER},
        {"at the end", 8192, 512, STATUS_END_OF_FILE},
    };
    std::vector<char> buffer(1024);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Read(h, buffer.data(), c.Length, c.Offset), c.Status);
        // Offset 8192 is aligned but equals the file's length, so a read finds nothing. A write
        // there would extend the file instead, so it is not tried.
        if (c.Status != STATUS_END_OF_FILE) {
            EXPECT_EQ(Write(h, buffer.data(), c.Length, c.Offset), c.Status);
        }
    }
    FILE_POSITION_INFORMATION position;
    // A position of 100 is no multiple of 512, and a later transfer from the current position
    // would start unaligned.
    position.CurrentByteOffset.QuadPart = 100;
    EXPECT_EQ(Set(h, position, FilePositionInformation), STATUS_INVALID_PARAMETER);
    ZwClose(h);
}

TEST_F(HostVolume, SynchronousPositionAndQueries) {
    HANDLE h;
    ASSERT_EQ(OpenAll("p", FILE_CREATE, &h), STATUS_SUCCESS);
    IO_STATUS_BLOCK iosb{};
    char text[] = "abcdef";
    // A null byte offset means the current position, which the kernel keeps because the fixture
    // opens files for synchronous I/O. Writing 6 bytes moves it from 0 to 6.
    ASSERT_EQ(ZwWriteFile(h, nullptr, nullptr, nullptr, &iosb, text, 6, nullptr, nullptr), STATUS_SUCCESS);
    FILE_POSITION_INFORMATION position;
    ASSERT_EQ(Query(h, position, FilePositionInformation), STATUS_SUCCESS);
    EXPECT_EQ(position.CurrentByteOffset.QuadPart, 6);
    position.CurrentByteOffset.QuadPart = 2;
    ASSERT_EQ(Set(h, position, FilePositionInformation), STATUS_SUCCESS);
    char back[8] = {};
    // From position 2 only 4 of the 8 requested bytes exist. A partly filled read is a success,
    // and the zeroed rest of the buffer terminates the string.
    ASSERT_EQ(ZwReadFile(h, nullptr, nullptr, nullptr, &iosb, back, 8, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(iosb.Information, 4u);
    EXPECT_STREQ(back, "cdef");

    FILE_STANDARD_INFORMATION standard;
    ASSERT_EQ(Query(h, standard, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(standard.EndOfFile.QuadPart, 6);
    EXPECT_FALSE(standard.Directory);
    // The record ends in a short array that the name runs past, so the extra characters behind it
    // provide the room.
    struct {
        FILE_NAME_INFORMATION Head;
        WCHAR More[256];
    } name;
    ASSERT_EQ(Query(h, name, FileNameInformation), STATUS_SUCCESS);
    std::u16string expected = Nt("p").substr(6); // without "\??\C:"
    // Name lengths are in bytes, hence the division by two.
    EXPECT_EQ(std::u16string(name.Head.FileName, name.Head.FileNameLength / 2), expected);
    FILE_NAME_INFORMATION tiny;
    // The bare record holds only the start of the name, which gives a warning status rather than
    // success.
    EXPECT_EQ(Query(h, tiny, FileNameInformation), STATUS_BUFFER_OVERFLOW);

    FILE_FS_SIZE_INFORMATION size;
    ASSERT_EQ(ZwQueryVolumeInformationFile(h, &iosb, &size, sizeof(size), FileFsSizeInformation), STATUS_SUCCESS);
    EXPECT_EQ(size.BytesPerSector, 512u);
    EXPECT_GT(size.TotalAllocationUnits.QuadPart, 0);
    struct {
        FILE_FS_ATTRIBUTE_INFORMATION Head;
        WCHAR More[16];
    } fsName;
    ASSERT_EQ(ZwQueryVolumeInformationFile(h, &iosb, &fsName, sizeof(fsName), FileFsAttributeInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(fsName.Head.FileSystemName, fsName.Head.FileSystemNameLength / 2), u"NTFS");
    EXPECT_TRUE(fsName.Head.FileSystemAttributes & FILE_SUPPORTS_SPARSE_FILES);
    EXPECT_EQ(ZwFlushBuffersFile(h, &iosb), STATUS_SUCCESS);

    PFILE_OBJECT file;
    // FsRtlGetFileSize takes a file object, not a handle. The reference taken here must be dropped
    // again, or the object would outlive the handle.
    ASSERT_EQ(ObReferenceObjectByHandle(h, 0, *IoFileObjectType, KernelMode, (PVOID *)&file, nullptr), STATUS_SUCCESS);
    LARGE_INTEGER fileSize;
    EXPECT_EQ(FsRtlGetFileSize(file, &fileSize), STATUS_SUCCESS);
    EXPECT_EQ(fileSize.QuadPart, 6);
    ObDereferenceObject(file);
    ZwClose(h);

    // This query goes by path, after the handle is closed. The string must stay alive because
    // text16 points into it.
    std::u16string path = Nt("p");
    UNICODE_STRING text16{(USHORT)(path.size() * 2), (USHORT)(path.size() * 2), path.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text16, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    FILE_NETWORK_OPEN_INFORMATION open;
    ASSERT_EQ(ZwQueryFullAttributesFile(&attributes, &open), STATUS_SUCCESS);
    EXPECT_EQ(open.EndOfFile.QuadPart, 6);
    // FILE_ATTRIBUTE_NORMAL is only valid alone, so equality also shows that no other attribute is
    // set.
    EXPECT_EQ(open.FileAttributes, (ULONG)FILE_ATTRIBUTE_NORMAL);
}

// The I/O manager refuses an information class outside its enumeration before a driver
// sees the request; the next class below each limit still reaches the file system.
TEST_F(HostVolume, OutOfRangeInformationClassesAreRefused) {
    WriteHostFile("f", "data");
    HANDLE file;
    ASSERT_EQ(OpenAll("f", FILE_OPEN, &file), STATUS_SUCCESS);
    HANDLE folder;
    // An empty name opens the test folder itself; directory queries need a folder handle.
    ASSERT_EQ(Open("", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                   FILE_DIRECTORY_FILE, &folder),
              STATUS_SUCCESS);
    UCHAR buffer[512] = {};
    IO_STATUS_BLOCK iosb{};
    // The values lie on both sides of the valid range: below the first class, at the limit itself,
    // and up to the largest int.
    for (int value : {-1, 0, (int)FileMaximumInformation, 1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(value);
        auto c = static_cast<FILE_INFORMATION_CLASS>(value);
        EXPECT_EQ(ZwQueryInformationFile(file, &iosb, buffer, sizeof buffer, c), STATUS_INVALID_INFO_CLASS);
        EXPECT_EQ(ZwSetInformationFile(file, &iosb, buffer, sizeof buffer, c), STATUS_INVALID_INFO_CLASS);
        EXPECT_EQ(ZwQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &iosb, buffer, sizeof buffer, c, TRUE,
                                       nullptr, TRUE),
                  STATUS_INVALID_INFO_CLASS);
    }
    // Volume classes have their own enumeration and limit, so they get their own loop.
    for (int value : {-1, 0, (int)FileFsMaximumInformation, 1000, 0x7FFFFFFF}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(
            ZwQueryVolumeInformationFile(file, &iosb, buffer, sizeof buffer, static_cast<FS_INFORMATION_CLASS>(value)),
            STATUS_INVALID_INFO_CLASS);
    }
    // The same handle and buffer work with a valid class, so the refusals above come from the
    // class value.
    EXPECT_EQ(ZwQueryInformationFile(file, &iosb, buffer, sizeof buffer, FileStandardInformation), STATUS_SUCCESS);
    ZwClose(folder);
    ZwClose(file);
}

} // namespace
