// FileRenameInformation on the host volume: the open file takes the new name, an existing
// name is replaced only when asked, and the new name's folders are taken as they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <vector>

#include "fs_test_support.h"

namespace fs_test {
namespace {

std::string HostContent(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Rename : public HostVolume {
protected:
    // Renames the open to ntName; the record is built as a caller builds it, name inline.
    static NTSTATUS RenameTo(HANDLE h, const std::u16string &ntName, bool replace, HANDLE root = nullptr) {
        ULONG fixed = offsetof(FILE_RENAME_INFORMATION, FileName);
        std::vector<unsigned char> buffer(fixed + ntName.size() * sizeof(WCHAR));
        auto *info = reinterpret_cast<FILE_RENAME_INFORMATION *>(buffer.data());
        info->ReplaceIfExists = replace;
        info->RootDirectory = root;
        info->FileNameLength = (ULONG)(ntName.size() * sizeof(WCHAR));
        std::copy(ntName.begin(), ntName.end(), info->FileName);
        IO_STATUS_BLOCK iosb{};
        return ZwSetInformationFile(h, &iosb, buffer.data(), (ULONG)buffer.size(), FileRenameInformation);
    }
};

struct RenameCase {
    const char *what;
    const char *target; // under the test folder
    bool replace;
    NTSTATUS expected;
};

TEST_F(Rename, TakesTheNewNameOnlyWhereAllowed) {
    const RenameCase cases[] = {
        {"new name", "moved", false, STATUS_SUCCESS},
        {"into a sub-folder", "sub\\moved", false, STATUS_SUCCESS},
        {"existing name kept", "other", false, STATUS_OBJECT_NAME_COLLISION},
        {"existing name replaced", "other", true, STATUS_SUCCESS},
        {"folder never replaced", "sub", true, STATUS_ACCESS_DENIED},
        {"missing parent", "none\\moved", false, STATUS_OBJECT_PATH_NOT_FOUND},
        {"parent is a file", "other\\moved", false, STATUS_OBJECT_PATH_NOT_FOUND},
        {"link in the path", "link\\moved", false, STATUS_ACCESS_DENIED},
    };
    for (const RenameCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(Host("sub"));
        std::filesystem::create_directory_symlink(Host("sub"), Host("link"));
        WriteHostFile("file", "source");
        WriteHostFile("other", "old");
        HANDLE h;
        ASSERT_EQ(OpenAll("file", FILE_OPEN, &h), STATUS_SUCCESS);
        std::string target = c.target;
        EXPECT_EQ(RenameTo(h, Nt(target), c.replace), c.expected);
        std::string moved = target;
        for (char &ch : moved)
            if (ch == '\\')
                ch = '/';
        if (c.expected == STATUS_SUCCESS) {
            EXPECT_FALSE(HostExists("file"));
            EXPECT_EQ(HostContent(Host(moved)), "source");
            // The handle follows the file: its writes land under the new name.
            EXPECT_EQ(Write(h, "S", 1, 0), STATUS_SUCCESS);
            EXPECT_EQ(HostContent(Host(moved)), "Source");
        } else {
            EXPECT_EQ(HostContent(Host("file")), "source");
            EXPECT_EQ(HostContent(Host("other")), "old");
            EXPECT_FALSE(HostExists("sub/moved"));
        }
        ZwClose(h);
    }
}

// A save renames a new file over its target beside it: a folder of the path swapped for a
// link to another folder meanwhile leaves the other folder untouched.
TEST_F(Rename, NameBesideGoesThroughTheOpenedFolder) {
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    WriteHostFile("d/new", "saved");
    WriteHostFile("other/image", "someone else's");
    HANDLE h;
    ASSERT_EQ(OpenAll("d/new", FILE_OPEN, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("d"), Host("d2"));
    std::filesystem::create_directory_symlink(Host("other"), Host("d"));
    EXPECT_EQ(RenameTo(h, Nt("d\\image"), true), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(HostContent(Host("other/image")), "someone else's");
    EXPECT_EQ(HostContent(Host("d2/image")), "saved");
}

// One name relative to an open folder (RootDirectory): the file goes into that folder, even
// when its path now leads elsewhere; only a single name of an open folder is taken.
TEST_F(Rename, NameInAnOpenFolderGoesThroughItsHandle) {
    std::filesystem::create_directories(Host("d"));
    std::filesystem::create_directories(Host("other"));
    WriteHostFile("d/new", "saved");
    WriteHostFile("other/image", "someone else's");
    HANDLE folder, h;
    ASSERT_EQ(Open("d", FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                   FILE_OPEN, FILE_DIRECTORY_FILE, &folder),
              STATUS_SUCCESS);
    // The new file is opened by another path, so the open's own folder does not decide.
    std::filesystem::create_directory_symlink(Host("d"), Host("alias"));
    ASSERT_EQ(OpenAll("alias/new", FILE_OPEN, &h), STATUS_SUCCESS);
    std::filesystem::rename(Host("d"), Host("d2"));
    std::filesystem::create_directory_symlink(Host("other"), Host("d"));
    EXPECT_EQ(RenameTo(h, u"sub\\image", true, folder), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RenameTo(h, u"image", true, folder), STATUS_SUCCESS);
    ZwClose(h);
    ZwClose(folder);
    EXPECT_EQ(HostContent(Host("other/image")), "someone else's");
    EXPECT_EQ(HostContent(Host("d2/image")), "saved");
}

// A file made to replace another (a save's new file) keeps the replaced file's permission
// bits; a file that was there before keeps its own.
TEST_F(Rename, ANewFileTakesOverTheReplacedFilesMode) {
    WriteHostFile("private", "old");
    ASSERT_EQ(::chmod(Host("private").c_str(), 0600), 0);
    HANDLE h;
    ASSERT_EQ(OpenAll("private.new", FILE_CREATE, &h), STATUS_SUCCESS);
    EXPECT_EQ(RenameTo(h, Nt("private"), true), STATUS_SUCCESS);
    ZwClose(h);
    struct stat facts {};
    ASSERT_EQ(::stat(Host("private").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    WriteHostFile("open", "mine");
    ASSERT_EQ(::chmod(Host("open").c_str(), 0640), 0);
    WriteHostFile("other", "old");
    ASSERT_EQ(::chmod(Host("other").c_str(), 0600), 0);
    ASSERT_EQ(OpenAll("open", FILE_OPEN, &h), STATUS_SUCCESS);
    EXPECT_EQ(RenameTo(h, Nt("other"), true), STATUS_SUCCESS);
    ZwClose(h);
    ASSERT_EQ(::stat(Host("other").c_str(), &facts), 0);
    EXPECT_EQ(facts.st_mode & 0777, 0640u);
}

TEST_F(Rename, RefusesWhatItCannotName) {
    WriteHostFile("file", "source");
    HANDLE h;
    ASSERT_EQ(OpenAll("file", FILE_OPEN, &h), STATUS_SUCCESS);
    EXPECT_EQ(RenameTo(h, u"moved", false, h), STATUS_INVALID_PARAMETER); // relative to a handle
    EXPECT_EQ(RenameTo(h, u"\\Device\\MountPointManager\\moved", false), STATUS_NOT_SAME_DEVICE);
    EXPECT_EQ(RenameTo(h, u"\\NoSuch\\moved", false), STATUS_OBJECT_PATH_NOT_FOUND);
    FILE_RENAME_INFORMATION shortRecord{};
    shortRecord.FileNameLength = 64; // more name than the buffer holds
    EXPECT_EQ(Set(h, shortRecord, FileRenameInformation), STATUS_INVALID_PARAMETER);
    ZwClose(h);
    EXPECT_EQ(HostContent(Host("file")), "source");

    // Without DELETE access the open may not rename.
    ASSERT_EQ(Open("file", FILE_READ_DATA | FILE_WRITE_DATA | SYNCHRONIZE, FILE_SHARE_READ, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE, &h),
              STATUS_SUCCESS);
    EXPECT_EQ(RenameTo(h, Nt("moved"), false), STATUS_ACCESS_DENIED);
    ZwClose(h);
    EXPECT_TRUE(HostExists("file"));

    // A file open here is never replaced: its opens would be left with a file of no name.
    WriteHostFile("other", "old");
    HANDLE other;
    ASSERT_EQ(OpenAll("other", FILE_OPEN, &other), STATUS_SUCCESS);
    ASSERT_EQ(OpenAll("file", FILE_OPEN, &h), STATUS_SUCCESS);
    EXPECT_EQ(RenameTo(h, Nt("other"), true), STATUS_ACCESS_DENIED);
    ZwClose(other);
    EXPECT_EQ(RenameTo(h, Nt("other"), true), STATUS_SUCCESS);
    ZwClose(h);
    EXPECT_EQ(HostContent(Host("other")), "source");
}

} // namespace
} // namespace fs_test
