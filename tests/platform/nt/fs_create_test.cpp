// Opening host files: create dispositions, directory options, share modes, deletion and
// the caller's access check.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "fs_test_support.h"

namespace {

using fs_test::HostVolume;

// Opens, deletes and writes files in the fixture's host folder through NT-style calls, then
// compares both the returned status and what the host file system shows afterwards. The simpler
// tests walk a table of cases in one loop, closing their handles before the next round so that no
// open or share mode carries over. Other tests move, replace or swap names while a handle is open,
// to show that the handle and not the path decides what is touched. The last group opens files as
// other users: a logon session and a process are created, entered just for the open, left again
// and then released. Most of those cases run only as root.
struct DispositionCase {
    const char *Name;
    ULONG Disposition;
    bool Exists;
    NTSTATUS Status;
    // Compared only when the open succeeds; the zeros in the failing rows are not checked.
    ULONG_PTR Information;
    long SizeAfter; // -1: no file
};

// Each round rebuilds its starting state, so the rows do not depend on one another. An existing
// file holds the five bytes of "hello": a SizeAfter of 5 means the content was left alone, 0 means
// the file was emptied or newly made.
TEST_F(HostVolume, CreateDispositions) {
    // The six dispositions are paired with an existing and a missing file. The last row uses 6,
    // one past FILE_OVERWRITE_IF, the highest defined value; it must be refused and leave the five
    // bytes in place.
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
        // Removing a missing file is no error here, so the first round and the rounds after a row
        // that leaves no file need no special case.
        std::filesystem::remove(Host("f"));
        if (c.Exists)
            WriteHostFile("f", "hello");
        HANDLE h;
        // 99 is no create result, so a successful open that never stored its result would fail the
        // comparison below.
        ULONG_PTR information = 99;
        NTSTATUS status = Open("f", FILE_ALL_ACCESS, 0, c.Disposition, FILE_NON_DIRECTORY_FILE, &h, &information);
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status)) {
            EXPECT_EQ(information, c.Information);
            ZwClose(h);
        }
        struct stat st;
        // The host is asked directly, also after a refused open: "create existing" must still find
        // five bytes, and "open missing" must not have made a file.
        if (c.SizeAfter < 0)
            EXPECT_FALSE(HostExists("f"));
        else
            EXPECT_TRUE(stat(Host("f").c_str(), &st) == 0 && st.st_size == c.SizeAfter);
    }
}

struct NameCase {
    const char *Name;
    // Relative to the fixture's folder, with forward slashes as separators.
    std::string Path;
    ULONG Disposition;
    ULONG Options;
    NTSTATUS Status;
};

// The rows share one file and one folder. Only the "new directory" row adds anything, so the
// others see the same tree whatever their order.
TEST_F(HostVolume, NamesAndDirectoryOptions) {
    WriteHostFile("file", "x");
    std::filesystem::create_directory(Host("dir"));
    // Badly formed names are refused as such and not looked up: "dir/../file" would lead to a file
    // that exists, and "dir//file" names one that does not, yet both give
    // STATUS_OBJECT_NAME_INVALID. A missing last component is an object name not found, while a
    // missing or non-directory parent is an object path not found, even with FILE_OPEN_IF, which
    // could have created the file.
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
    // The success status alone would not tell a directory from a plain file of that name.
    EXPECT_TRUE(std::filesystem::is_directory(Host("newdir")));
}

// Two opens of one file, the second made while the first is still held; Status is the second's
// result.
struct ShareCase {
    const char *Name;
    ACCESS_MASK FirstAccess;
    ULONG FirstShare;
    ACCESS_MASK SecondAccess;
    ULONG SecondShare;
    NTSTATUS Status;
};

TEST_F(HostVolume, ShareModes) {
    // SYNCHRONIZE and attribute access take no part in sharing, so A conflicts with nothing and D
    // counts as deleting only.
    constexpr ACCESS_MASK R = FILE_GENERIC_READ, W = FILE_GENERIC_WRITE, D = DELETE | SYNCHRONIZE,
                          A = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    constexpr ULONG SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SD = FILE_SHARE_DELETE;
    // The check runs both ways: each open's access must be covered by the other's share mode. In
    // "second does not share what the first uses" the first open writes and shares reads and
    // writes, so the second's reading is allowed; but the second shares only reads, which does not
    // cover the first's writing, and it is refused.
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
        // This has to succeed for the row to mean anything, so a failure ends the test. It also
        // relies on the previous round having closed both of its handles.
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
    // The reader shares only reads, so the writer is refused. FILE_OVERWRITE would empty the file,
    // so sharing has to be settled before anything is truncated; the size check below still
    // expects the four bytes of "data".
    EXPECT_EQ(Open("f", FILE_GENERIC_WRITE, FILE_SHARE_READ, FILE_OVERWRITE, 0, &writer), STATUS_SHARING_VIOLATION);
    ZwClose(reader);
    EXPECT_EQ(std::filesystem::file_size(Host("f")), 4u);
}

// A delete takes effect when the last handle closes, not when it is asked for, so the order of the
// closes below is part of what is tested.
TEST_F(HostVolume, DeleteOnCloseAndByDisposition) {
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
    // The right to delete is taken from the handle used and not from the file: another handle to
    // the same file does hold DELETE, and that does not help this one.
    EXPECT_EQ(Set(other, yes, FileDispositionInformation), STATUS_ACCESS_DENIED); // no DELETE on that handle
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_SUCCESS);
    HANDLE third;
    // Share mode 7 is read, write and delete together, so a sharing conflict cannot be the reason
    // for the refusal; the pending delete is.
    EXPECT_EQ(Open("b", FILE_READ_ATTRIBUTES | SYNCHRONIZE, 7, FILE_OPEN, 0, &third), STATUS_DELETE_PENDING);
    ZwClose(h);
    // Closing the handle that asked for the delete is not enough.
    EXPECT_TRUE(HostExists("b")); // one open is left
    ZwClose(other);
    EXPECT_FALSE(HostExists("b"));

    // Directories must be empty; ZwDeleteFile removes by path.
    std::filesystem::create_directories(Host("d/inner"));
    ASSERT_EQ(Open("d", DELETE | SYNCHRONIZE, 7, FILE_OPEN, FILE_DIRECTORY_FILE, &h), STATUS_SUCCESS);
    // The refusal comes when the delete is asked for, not at the close. The folder is therefore
    // not marked, and it survives the close that follows.
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_DIRECTORY_NOT_EMPTY);
    ZwClose(h);
    std::u16string inner = Nt("d/inner");
    // Lengths are in bytes, two for each UTF-16 unit, with no terminator counted. The structure
    // only points at the characters, so inner has to stay alive and unchanged through both deletes
    // below.
    UNICODE_STRING text{(USHORT)(inner.size() * 2), (USHORT)(inner.size() * 2), inner.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_SUCCESS);
    EXPECT_FALSE(HostExists("d/inner"));
    // The same attributes serve again: the first delete is already complete when it returns, with
    // no close needed.
    EXPECT_EQ(ZwDeleteFile(&attributes), STATUS_OBJECT_NAME_NOT_FOUND);
}

// The file deleted is the file the handle opened: swapping names or folders after the
// open does not redirect the delete.
TEST_F(HostVolume, DeleteGoesThroughTheOpenedFolder) {
    // Both folders hold a file named f, so a delete that followed the path again would hit the
    // wrong one without any error.
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    WriteHostFile("d/f", "mine");
    WriteHostFile("other/f", "someone else's");
    HANDLE h;
    ASSERT_EQ(Open("d/f", DELETE | SYNCHRONIZE, 0, FILE_OPEN, 0, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("d"), Host("d2"));
    // From here on the path d/f leads to other/f, while the file that was opened is found at d2/f.
    std::filesystem::create_directory_symlink(Host("other"), Host("d"));
    FILE_DISPOSITION_INFORMATION yes{TRUE};
    EXPECT_EQ(Set(h, yes, FileDispositionInformation), STATUS_SUCCESS);
    ZwClose(h);
    // The first check catches a delete by path, the second a delete that was dropped altogether.
    EXPECT_TRUE(HostExists("other/f"));
    EXPECT_FALSE(HostExists("d2/f"));

    // A file put in place of the opened one under the same name survives too.
    WriteHostFile("g", "old");
    ASSERT_EQ(Open("g", DELETE | SYNCHRONIZE, 0, FILE_OPEN, FILE_DELETE_ON_CLOSE, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("g"), Host("g-moved"));
    WriteHostFile("g", "new");
    ZwClose(h);
    // The name g now belongs to a different file from the one opened. Only the newcomer's survival
    // is checked, not what becomes of g-moved.
    EXPECT_TRUE(HostExists("g"));
}

// One name relative to an open folder is made in that folder, through its descriptor: the
// folder's path swapped for a link to another folder meanwhile leaves the other folder
// untouched; and a link in that name's place is never followed.
TEST_F(HostVolume, NameInAnOpenFolderStaysInThatFolder) {
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    HANDLE folder;
    // The handle is taken before the rename, so it stays with the folder that becomes d2. It must
    // remain open until the last openIn call, as each of them names it as its root directory.
    ASSERT_EQ(Open("d", FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_DIRECTORY_FILE, &folder),
              STATUS_SUCCESS);
    std::filesystem::rename(Host("d"), Host("d2"));
    std::filesystem::create_directory_symlink(Host("other"), Host("d"));
    // Opens one name with folder as the root, so no host path is involved. It always asks for a
    // plain file and synchronous I/O; callers add only what differs.
    auto openIn = [&](const char16_t *name, ULONG disposition, ULONG options, HANDLE *h) {
        // A local copy, because UNICODE_STRING wants a writable pointer; it lives until
        // ZwCreateFile returns.
        std::u16string text = name;
        UNICODE_STRING string{(USHORT)(text.size() * 2), (USHORT)(text.size() * 2), text.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, folder, nullptr);
        IO_STATUS_BLOCK iosb{};
        return ZwCreateFile(h, FILE_GENERIC_READ | FILE_GENERIC_WRITE, &attributes, &iosb, nullptr,
                            FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, disposition,
                            options | FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    };
    HANDLE h;
    ASSERT_EQ(openIn(u"new", FILE_CREATE, 0, &h), STATUS_SUCCESS);
    EXPECT_EQ(Write(h, "mine", 4, 0), STATUS_SUCCESS);
    ZwClose(h);
    // Resolving the old path "d" would have followed the symbolic link and put the file in other.
    EXPECT_TRUE(HostExists("d2/new"));
    EXPECT_FALSE(HostExists("other/new"));

    // A link where the name is: refused, whatever it leads to, unless the link itself is asked.
    WriteHostFile("other/target", "someone else's");
    std::filesystem::create_symlink(Host("other/target"), Host("d2/link"));
    // The target exists and could be opened, so the refusal is due to the link alone.
    // FILE_OVERWRITE_IF would empty the target if it were followed, which is why its content is
    // read back below. FILE_CREATE fails differently because the name is simply taken.
    EXPECT_EQ(openIn(u"link", FILE_OPEN, 0, &h), STATUS_ACCESS_DENIED);
    EXPECT_EQ(openIn(u"link", FILE_OVERWRITE_IF, 0, &h), STATUS_ACCESS_DENIED);
    EXPECT_EQ(openIn(u"link", FILE_CREATE, 0, &h), STATUS_OBJECT_NAME_COLLISION);
    // With FILE_OPEN_REPARSE_POINT the link itself is opened, so nothing is followed.
    ASSERT_EQ(openIn(u"link", FILE_OPEN, FILE_OPEN_REPARSE_POINT, &h), STATUS_SUCCESS);
    ZwClose(h);
    std::ifstream in(Host("other/target"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    ZwClose(folder);
}

// A name swapped between a file and a FIFO while it is opened: no open waits for a writer,
// and none hands out the FIFO. The swaps stop by themselves.
TEST_F(HostVolume, OpenNeverWaitsOnANameSwappedForAFifo) {
    // A blocking open of a FIFO for reading waits until a writer comes. Checking the file type
    // first and opening afterwards would lose to a swap in between, and the many swaps here are
    // meant to hit that gap.
    WriteHostFile("name", "data");
    ASSERT_EQ(mkfifo(Host("fifo").c_str(), 0600), 0);
    // done says that the swaps are over and ends the opening loop; finished says that the loop has
    // ended and cuts the swapper's wait short.
    std::atomic<bool> done{false}, finished{false};
    std::thread swapper([&] {
        // RENAME_EXCHANGE swaps the two names in one step, so "name" exists at every moment and is
        // either the file or the FIFO.
        for (int i = 0; i < 40000; i++)
            renameat2(AT_FDCWD, Host("name").c_str(), AT_FDCWD, Host("fifo").c_str(), RENAME_EXCHANGE);
        done = true;
        // An open stuck on the FIFO goes on once a writer comes, whichever name it has:
        // after a while, so that it shows as stuck.
        for (int i = 0; i < 300 && !finished; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Opening a FIFO for both reading and writing does not block on Linux and counts as a
        // writer, which frees a reader stuck in its open. Both names are tried, as the FIFO may be
        // under either.
        for (const char *name : {"name", "fifo"}) {
            int writer = ::open(Host(name).c_str(), O_RDWR | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    });
    int slow = 0;
    while (!done) {
        auto start = std::chrono::steady_clock::now();
        HANDLE h;
        NTSTATUS status =
            Open("name", FILE_READ_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, &h);
        // The swapper holds back its writer for at least 300 waits of 10 ms, 3 seconds, after
        // setting done. An open stuck on the FIFO therefore lasts longer than 2.5 seconds and is
        // counted, while the gap leaves room for one that began just as done was set.
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(2500))
            slow++;
        // An open that meets the FIFO may fail, and its status is not checked; one that succeeds
        // must have the regular file, whose first byte is the 'd' of "data".
        if (NT_SUCCESS(status)) {
            char byte = 0;
            // Keep non-fatal checks in this loop: an ASSERT would return with swapper still
            // joinable, and destroying such a std::thread ends the program.
            EXPECT_EQ(Read(h, &byte, 1, 0), STATUS_SUCCESS);
            EXPECT_EQ(byte, 'd');
            ZwClose(h);
        }
    }
    // Must come before the join, or the swapper would sit out its full 3 seconds.
    finished = true;
    swapper.join();
    EXPECT_EQ(slow, 0);
}

struct AccessCase {
    const char *Name;
    const char *File;
    ACCESS_MASK Access;
    bool User;     // opened from a user's process
    ULONG Options; // IoCreateFile options
    NTSTATUS Status;
};

// The files are made by root, so the made-up user gets only what the last digit of each mode
// gives.
TEST_F(HostVolume, AccessCheckForUsersAndForcedOpens) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs a machine that runs as root";
    }
    constexpr ULONG Uid = 54321; // no such user: the other class of the mode bits
    WriteHostFile("private", "secret");
    WriteHostFile("public", "hello");
    chmod(Host("private").c_str(), 0600);
    chmod(Host("public").c_str(), 0644);
    // Others may search the folder but not write in it. Without the search right every user row
    // would be denied; with the write right creating and deleting would be allowed.
    chmod(dir_.c_str(), 0755);
    // On the host, deleting and creating depend on the folder's mode and not the file's, and
    // reading attributes needs only search of the folder, so even the 0600 file allows that. The
    // kernel row forces no check and reads the private file.
    const AccessCase cases[] = {
        {"user reads a private file", "private", FILE_GENERIC_READ, true, IO_FORCE_ACCESS_CHECK, STATUS_ACCESS_DENIED},
        {"user reads a public file", "public", FILE_GENERIC_READ, true, IO_FORCE_ACCESS_CHECK, STATUS_SUCCESS},
        {"user writes a public file", "public", FILE_GENERIC_WRITE, true, IO_FORCE_ACCESS_CHECK, STATUS_ACCESS_DENIED},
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
        if (c.User) {
            ASSERT_EQ(tvnt::EnterUserProcess(process), STATUS_SUCCESS);
        }
        HANDLE h;
        // FILE_OPEN_IF opens the files that exist and would create "new" if the check let it
        // through, which the test looks for at the end.
        NTSTATUS status = Open(c.File, c.Access, FILE_SHARE_READ, FILE_OPEN_IF, 0, &h, nullptr, c.Options);
        // Left before the checks and the close, so that those run outside the user's process again
        // and nothing can return in between.
        if (c.User)
            tvnt::LeaveUserProcess();
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status))
            ZwClose(h);
    }
    EXPECT_FALSE(HostExists("new"));
    // The process was made from the logon session, so it is released first.
    ObDereferenceObject(process);
    tvnt::EndLogonSession(logon);
}

// A user of the machine: a logon session and a process of its own, for checked opens
// made from that process.
class MachineUser {
public:
    explicit MachineUser(ULONG uid) {
        // Non-fatal checks, as googletest's fatal ones cannot be used in a constructor.
        EXPECT_EQ(tvnt::CreateLogonSession({uid, 1, false}, &logon_), STATUS_SUCCESS);
        EXPECT_EQ(tvnt::CreateUserProcess(logon_, &process_), STATUS_SUCCESS);
    }
    ~MachineUser() {
        ObDereferenceObject(process_);
        tvnt::EndLogonSession(logon_);
    }
    // Calls body on the current thread inside the user's process and hands back its result. A
    // return within body only comes back here, so the process is still left afterwards; body must
    // return a value, since the result is stored first.
    template <typename Body> auto Run(Body body) {
        tvnt::EnterUserProcess(process_);
        auto result = body();
        tvnt::LeaveUserProcess();
        return result;
    }

private:
    LUID logon_{};
    PEPROCESS process_ = nullptr;
};

// Writes a POSIX access ACL: the owner, group and other entries from the mode, and one
// named-user entry (with the mask that named entries need), as setfacl would.
bool SetUserAcl(const std::string &path, uid_t uid, unsigned perm) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    // The layout of the extended attribute: 2 + 2 + 4 bytes make 8 for each entry, without
    // padding, so the array can be copied as it is.
    struct Entry {
        uint16_t Tag, Perm;
        uint32_t Id;
    };
    constexpr uint32_t Undefined = 0xFFFFFFFF;
    // Linux accepts the entries only in this order. The mask limits the named user and the owning
    // group; 7 takes nothing away, so the named user gets exactly perm. With mode 0644 the owner
    // gets 6, and group and other get 4.
    const Entry entries[] = {
        {0x01, uint16_t((st.st_mode >> 6) & 7), Undefined}, // owner
        {0x02, uint16_t(perm), uint32_t(uid)},              // the named user
        {0x04, uint16_t((st.st_mode >> 3) & 7), Undefined}, // owning group
        {0x10, 7, Undefined},                               // mask
        {0x20, uint16_t(st.st_mode & 7), Undefined},        // other
    };
    // A four-byte version comes first, then five entries of 8 bytes: 44 bytes in all.
    std::vector<unsigned char> value(4 + sizeof(entries));
    const uint32_t version = 2;
    std::memcpy(value.data(), &version, 4);
    std::memcpy(value.data() + 4, entries, sizeof(entries));
    return setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0;
}

// Two users, so that each ACL can be shown to change the result for the one it names and leave the
// other with the mode bits.
constexpr ULONG Denied = 54321, Granted = 54322; // made-up uids: no passwd entries

// The Linux kernel decides a checked open: a POSIX ACL that takes from a user what the
// mode bits would give, or gives what they would not, is honoured.
TEST_F(HostVolume, AclsDecideForTheCaller) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as a made-up user needs a machine that runs as root";
    }
    chmod(dir_.c_str(), 0755);
    WriteHostFile("readable", "for everyone but one");
    chmod(Host("readable").c_str(), 0644);
    ASSERT_TRUE(SetUserAcl(Host("readable"), Denied, 0)) << "no ACLs on " << dir_ << ": " << std::strerror(errno);
    WriteHostFile("writable", "for one more");
    chmod(Host("writable").c_str(), 0644);
    // The chmod has to come before this. SetUserAcl copies the mode bits into the ACL, and a later
    // chmod to 0644 would set the mask to 4, cutting this user's 6 down to reading.
    ASSERT_TRUE(SetUserAcl(Host("writable"), Granted, 6));
    std::filesystem::create_directory(Host("closed"));
    WriteHostFile("closed/inside", "behind a folder");
    chmod(Host("closed").c_str(), 0755);
    chmod(Host("closed/inside").c_str(), 0644);
    // The file inside keeps mode 0644 and gets no ACL of its own, so a refusal there can come only
    // from searching the folder.
    ASSERT_TRUE(SetUserAcl(Host("closed"), Denied, 0));
    struct Case {
        const char *Name;
        ULONG Uid;
        const char *File;
        ACCESS_MASK Access;
        NTSTATUS Status;
    } const cases[] = {
        {"denied by the file's ACL", Denied, "readable", FILE_GENERIC_READ, STATUS_ACCESS_DENIED},
        {"another user reads it", Granted, "readable", FILE_GENERIC_READ, STATUS_SUCCESS},
        {"granted writing by the ACL", Granted, "writable", FILE_GENERIC_WRITE, STATUS_SUCCESS},
        {"not granted writing", Denied, "writable", FILE_GENERIC_WRITE, STATUS_ACCESS_DENIED},
        {"denied search of the folder", Denied, "closed/inside", FILE_GENERIC_READ, STATUS_ACCESS_DENIED},
        {"another user searches it", Granted, "closed/inside", FILE_GENERIC_READ, STATUS_SUCCESS},
        {"denied creating in it", Denied, "closed/new", FILE_GENERIC_WRITE, STATUS_ACCESS_DENIED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Made afresh for each row and gone at the end of the round, after the handle has been
        // closed.
        MachineUser user(c.Uid);
        HANDLE h = nullptr;
        NTSTATUS status = user.Run([&] {
            return Open(c.File, c.Access, FILE_SHARE_READ, FILE_OPEN_IF, 0, &h, nullptr, IO_FORCE_ACCESS_CHECK);
        });
        EXPECT_EQ(status, c.Status);
        if (NT_SUCCESS(status))
            ZwClose(h);
    }
    // The denied row used FILE_OPEN_IF, so a check made too late would have left this file behind.
    EXPECT_FALSE(HostExists("closed/new"));
}

// MAXIMUM_ALLOWED gives the handle the rights the file system grants, and no more.
TEST_F(HostVolume, MaximumAllowedGrantsWhatTheFileSystemGrants) {
    chmod(dir_.c_str(), 0755);
    WriteHostFile("shared", "read by all");
    chmod(Host("shared").c_str(), 0644);
    struct Case {
        const char *Name;
        bool User;
        // Bits that must all be granted, and bits of which none may be; a bit in neither mask is
        // not checked.
        ACCESS_MASK Held, NotHeld;
    } const cases[] = {
        {"another user", true, FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
         FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | FILE_EXECUTE},
        {"the machine itself", false, FILE_READ_DATA | FILE_WRITE_DATA | DELETE, FILE_EXECUTE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Passes over this row alone; skipping the whole test would lose the second one, which
        // needs no root.
        if (c.User && geteuid() != 0)
            continue; // acting as a made-up user needs root
        auto open = [&] {
            // Stays null when the open fails, so the rest of the round can be passed over.
            HANDLE h = nullptr;
            NTSTATUS status = Open("shared", MAXIMUM_ALLOWED | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   FILE_OPEN, FILE_NON_DIRECTORY_FILE, &h, nullptr, c.User ? IO_FORCE_ACCESS_CHECK : 0);
            EXPECT_EQ(status, STATUS_SUCCESS);
            return h;
        };
        HANDLE h;
        if (c.User) {
            MachineUser user(Granted);
            // The user's process and session are gone after this block while the handle lives on,
            // so the checks below see the rights recorded when it was opened.
            h = user.Run(open);
        } else {
            h = open();
        }
        if (h == nullptr)
            continue;
        PVOID object = nullptr;
        OBJECT_HANDLE_INFORMATION info{};
        // Asking for no access lets the reference succeed whatever the handle holds. The granted
        // rights are copied into info, so the object can be let go at once.
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, *IoFileObjectType, KernelMode, &object, &info), STATUS_SUCCESS);
        ObDereferenceObject(object);
        EXPECT_EQ(info.GrantedAccess & c.Held, c.Held);
        EXPECT_EQ(info.GrantedAccess & c.NotHeld, 0u);
        UCHAR byte = 0;
        // Shows that the recorded rights are enforced: the write is made outside the user's
        // process and is still refused on that user's handle.
        EXPECT_EQ(Write(h, &byte, 1, 0), c.User ? STATUS_ACCESS_DENIED : STATUS_SUCCESS);
        ZwClose(h);
    }
}

// A machine that does not run as root cannot act as another user: it opens host files for
// its own user only and refuses other users' checked opens. Run in a child that gives up
// root first when the test runs as root.
TEST_F(HostVolume, MachineNotRootOpensOnlyForItsOwnUser) {
    // In this style googletest starts the test program again for the child, which runs this test
    // from its beginning up to the EXPECT_EXIT. The child thus makes its own file before giving up
    // root.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    chmod(dir_.c_str(), 0755);
    WriteHostFile("public", "hello");
    chmod(Host("public").c_str(), 0644);
    // The child reports through its exit code alone: 0 when both opens went as expected, 1 when
    // either did not, and 10 when root could not be given up. It leaves by _exit and so never
    // continues into the rest of the test.
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0)
                _exit(10);
            uid_t own = geteuid();
            auto openAs = [&](ULONG uid) {
                MachineUser user(uid);
                HANDLE h = nullptr;
                NTSTATUS status = user.Run([&] {
                    // The file is readable by everyone, so mode bits cannot explain a refusal. The
                    // other user's open must fail with STATUS_PRIVILEGE_NOT_HELD, which sets it
                    // apart from an ordinary denied access.
                    return Open("public", FILE_GENERIC_READ, FILE_SHARE_READ, FILE_OPEN, 0, &h, nullptr,
                                IO_FORCE_ACCESS_CHECK);
                });
                if (NT_SUCCESS(status))
                    ZwClose(h);
                return status;
            };
            NTSTATUS mine = openAs(own);
            NTSTATUS other = openAs(own + 1);
            _exit(mine == STATUS_SUCCESS && other == STATUS_PRIVILEGE_NOT_HELD ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
