// Opening host files: create dispositions, directory options, share modes, deletion and
// the caller's access check.
#include <sys/stat.h>

#include <filesystem>

#include "fs_test_support.h"

namespace {

using fs_test::HostVolume;

struct DispositionCase {
    const char *Name;
    ULONG Disposition;
    bool Exists;
    NTSTATUS Status;
    ULONG_PTR Information;
    long SizeAfter; // -1: no file
};

TEST_F(HostVolume, CreateDispositions)
{
    const DispositionCase cases[] = {
        {"supersede existing", FILE_SUPERSEDE, true, STATUS_SUCCESS, FILE_SUPERSEDED, 0},
        {"supersede missing", FILE_SUPERSEDE, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {"open existing", FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, 5},
        {"open missing", FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, -1},
        {"create existing", FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, 5},
        {"create missing", FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {"open-if existing", FILE_OPEN_IF, true, STATUS_SUCCESS, FILE_OPENED, 5},
        {"open-if missing", FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {"overwrite existing", FILE_OVERWRITE, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
        {"overwrite missing", FILE_OVERWRITE, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, -1},
        {"overwrite-if existing", FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, 0},
        {"overwrite-if missing", FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, 0},
        {"unknown disposition", 6, true, STATUS_INVALID_PARAMETER, 0, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(Host("f"));
        if (c.Exists)
            WriteHostFile("f", "hello");
        HANDLE h;
        ULONG_PTR information = 99;
        NTSTATUS status = Open("f", FILE_ALL_ACCESS, 0, c.Disposition, FILE_NON_DIRECTORY_FILE, &h, &information);
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(information, c.Information);
            ZwClose(h);
        }
        struct stat st;
        if (c.SizeAfter < 0)
            EXPECT_FALSE(HostExists("f"));
        else
            EXPECT_TRUE(stat(Host("f").c_str(), &st) == 0 && st.st_size == c.SizeAfter);
    }
}

struct NameCase {
    const char *Name;
    std::string Path;
    ULONG Disposition;
    ULONG Options;
    NTSTATUS Status;
};

TEST_F(HostVolume, NamesAndDirectoryOptions)
{
    WriteHostFile("file", "x");
    std::filesystem::create_directory(Host("dir"));
    const NameCase cases[] = {
        {"directory option on a file", "file", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_NOT_A_DIRECTORY},
        {"file option on a directory", "dir", FILE_OPEN, FILE_NON_DIRECTORY_FILE, STATUS_FILE_IS_A_DIRECTORY},
        {"both options", "dir", FILE_OPEN, FILE_DIRECTORY_FILE | FILE_NON_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
        {"directory option, overwrite", "dir", FILE_OVERWRITE_IF, FILE_DIRECTORY_FILE, STATUS_INVALID_PARAMETER},
        {"missing parent", "nothing/file", FILE_OPEN_IF, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"file as parent", "file/x", FILE_OPEN_IF, 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"dot-dot", "dir/../file", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"wildcard", "fi*", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"empty component", "dir//file", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"trailing separator on a file", "file/", FILE_OPEN, 0, STATUS_OBJECT_NAME_INVALID},
        {"case is kept", "FILE", FILE_OPEN, 0, STATUS_OBJECT_NAME_NOT_FOUND},
        {"new directory", "newdir", FILE_CREATE, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
        {"directory opened", "dir", FILE_OPEN, FILE_DIRECTORY_FILE, STATUS_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        HANDLE h;
        NTSTATUS status = Open(c.Path, FILE_ALL_ACCESS, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               c.Disposition, c.Options, &h);
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status))
            ZwClose(h);
    }
    EXPECT_TRUE(std::filesystem::is_directory(Host("newdir")));
}

struct ShareCase {
    const char *Name;
    ACCESS_MASK FirstAccess;
    ULONG FirstShare;
    ACCESS_MASK SecondAccess;
    ULONG SecondShare;
    NTSTATUS Status;
};

TEST_F(HostVolume, ShareModes)
{
    constexpr ACCESS_MASK R = FILE_GENERIC_READ, W = FILE_GENERIC_WRITE, D = DELETE | SYNCHRONIZE,
                          A = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    constexpr ULONG SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    const ShareCase cases[] = {
        {"readers sharing reads", R, SR, R, SR, STATUS_SUCCESS},
        {"reader not sharing", R, 0, R, SR, STATUS_SHARING_VIOLATION},
        {"writer after reader sharing reads only", R, SR, W, SR, STATUS_SHARING_VIOLATION},
        {"writer after reader sharing writes", R, SR | SW, W, SR | SW, STATUS_SUCCESS},
        {"second does not share what the first uses", W, SR | SW, R, SR, STATUS_SHARING_VIOLATION},
        {"attributes only never conflict", R, 0, A, 0, STATUS_SUCCESS},
        {"delete without share-delete", R, SR | SW, D, SR | SW, STATUS_SHARING_VIOLATION},
        {"delete with share-delete", R, SR | SD, D, SR, STATUS_SUCCESS},
    };
    WriteHostFile("f", "data");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        HANDLE first, second;
        ASSERT_EQ(Open("f", c.FirstAccess, c.FirstShare, FILE_OPEN, 0, &first), STATUS_SUCCESS);
        NTSTATUS status = Open("f", c.SecondAccess, c.SecondShare, FILE_OPEN, 0, &second);
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status))
            ZwClose(second);
        ZwClose(first);
    }
    // A refused overwrite leaves the content alone.
    HANDLE reader, writer;
    ASSERT_EQ(Open("f", FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, &reader), STATUS_SUCCESS);
    EXPECT_EQ(Open("f", FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_OVERWRITE, 0, &writer), STATUS_SHARING_VIOLATION);
    ZwClose(reader);
    EXPECT_EQ(std::filesystem::file_size(Host("f")), 4u);
}

TEST_F(HostVolume, DeleteOnCloseAndByDisposition)
{
    HANDLE h, other;
    // Delete on close: there while open, gone after.
    ASSERT_EQ(Open("a", FILE_ALL_ACCESS, 0, FILE_CREATE, FILE_DELETE_ON_CLOSE, &h), STATUS_SUCCESS);
    EXPECT_TRUE(HostExists("a"));
    ZwClose(h);
    EXPECT_FALSE(HostExists("a"));

    // By disposition: new opens see the pending delete; the last close deletes.
    WriteHostFile("b", "x");
    ASSERT_EQ(Open("b", DELETE | SYNCHRONIZE, FILE_SHARE_DELETE | FILE_SHARE_READ, FILE_OPEN, 0, &h), STATUS_SUCCESS);
    ASSERT_EQ(Open("b", FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_DELETE | FILE_SHARE_READ, FILE_OPEN, 0, &other),
              STATUS_SUCCESS);
    FILE_DISPOSITION_INFORMATION yes{TRUE};
    EXPECT_EQ(Set(other, yes, FileDispositionInformation), STATUS_ACCESS_DENIED); // no DELETE on that handle
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_SUCCESS);
    HANDLE third;
    EXPECT_EQ(Open("b", FILE_READ_ATTRIBUTES | SYNCHRONIZE, 7, FILE_OPEN, 0, &third), STATUS_DELETE_PENDING);
    ZwClose(h);
    EXPECT_TRUE(HostExists("b")); // one open is left
    ZwClose(other);
    EXPECT_FALSE(HostExists("b"));

    // Directories must be empty; ZwDeleteFile removes by path.
    std::filesystem::create_directories(Host("d/inner"));
    ASSERT_EQ(Open("d", DELETE | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_DIRECTORY_NOT_EMPTY);
    ZwClose(h);
    std::u16string inner = Nt("d/inner");
    UNICODE_STRING text{(USHORT)(inner.size() * 2), (USHORT)(inner.size() * 2), inner.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_SUCCESS);
    EXPECT_FALSE(HostExists("d/inner"));
    EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The file deleted is the file the handle opened: swapping names or folders after the
// open does not redirect the delete.
TEST_F(HostVolume, DeleteGoesThroughTheOpenedFolder)
{
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    WriteHostFile("d/f", "mine");
    WriteHostFile("other/f", "someone else's");
    HANDLE h;
    ASSERT_EQ(Open("d/f", DELETE | SYNCHRONIZE, 0, FILE_OPEN, 0, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("d"), Host("d2"));
    std::filesystem::create_directory_symlink(Host("other"), Host("d"));
    FILE_DISPOSITION_INFORMATION yes{TRUE};
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_TRUE(HostExists("other/f"));
    EXPECT_FALSE(HostExists("d2/f"));

    // A file put in place of the opened one under the same name survives too.
    WriteHostFile("g", "old");
    ASSERT_EQ(Open("g", DELETE | SYNCHRONIZE, 0, FILE_OPEN, FILE_DELETE_ON_CLOSE, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("g"), Host("g-moved"));
    WriteHostFile("g", "new");
    ZwClose(h);
    EXPECT_TRUE(HostExists("g"));
}

struct AccessCase {
    const char *Name;
    const char *File;
    ACCESS_MASK Access;
    bool User;     // opened from a user's process
    ULONG Options; // IoCreateFile options
    NTSTATUS Status;
};

TEST_F(HostVolume, AccessCheckForUsersAndForcedOpens)
{
    constexpr ULONG Uid = 54321; // no such user: the other class of the mode bits
    WriteHostFile("private", "secret");
    WriteHostFile("public", "hello");
    chmod(Host("private").c_str(), 0600);
    chmod(Host("public").c_str(), 0644);
    chmod(dir_.c_str(), 0755);
    const AccessCase cases[] = {
        {"user reads a private file", "private", FILE_GENERIC_READ, true, IO_FORCE_ACCESS_CHECK, STATUS_ACCESS_DENIED},
        {"user reads a public file", "public", FILE_GENERIC_READ, true, IO_FORCE_ACCESS_CHECK, STATUS_SUCCESS},
        {"user writes a public file", "public", FILE_GENERIC_WRITE, true, IO_FORCE_ACCESS_CHECK,
         STATUS_ACCESS_DENIED},
        {"user deletes in a folder not theirs", "public", DELETE | SYNCHRONIZE, true, IO_FORCE_ACCESS_CHECK,
         STATUS_ACCESS_DENIED},
        {"user reads attributes of a private file", "private", FILE_READ_ATTRIBUTES | SYNCHRONIZE, true,
         IO_FORCE_ACCESS_CHECK, STATUS_SUCCESS},
        {"user creates in a folder not theirs", "new", FILE_GENERIC_WRITE, true, IO_FORCE_ACCESS_CHECK,
         STATUS_ACCESS_DENIED},
        {"kernel reads a private file", "private", FILE_GENERIC_READ, false, 0, STATUS_SUCCESS},
    };
    LUID logon;
    ASSERT_EQ(tvnt::CreateLogonSession({Uid, 1, false}, &logon), STATUS_SUCCESS);
    PEPROCESS process;
    ASSERT_EQ(tvnt::CreateUserProcess(logon, &process), STATUS_SUCCESS);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.User)
            ASSERT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
        HANDLE h;
        NTSTATUS status = Open(c.File, c.Access, FILE_SHARE_READ, FILE_OPEN_IF, 0, &h, nullptr, c.Options);
        if (c.User)
            tvnt::LeaveUserProcess();
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status))
            ZwClose(h);
    }
    EXPECT_FALSE(HostExists("new"));
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
}

} // namespace
