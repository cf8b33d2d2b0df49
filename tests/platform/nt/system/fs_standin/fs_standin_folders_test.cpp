// Folder opens on a drive go to the drive's folder one component at a time: every
// disposition answers as a file system does, and a link on the way is never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "system/fs_standin/fs_standin.h"

namespace {

namespace fs = std::filesystem;
using tvnt::fsstandin::OpenDriveFolder;

// Each test works in its own temporary tree. The drive is one subfolder of it, and "outside" sits
// next to the drive, so anything reached or made through the link shows up as a result from beyond
// the drive's folder.
class DriveFolders : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tvfolders-XXXXXX";
        // mkdtemp rewrites the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
        fs::create_directories(Root + "/drive/docs");
        fs::create_directories(Root + "/outside/secret");
        fs::create_symlink(Root + "/outside", Root + "/drive/link");
        std::ofstream(Root + "/drive/file.txt") << "a file\n";
    }
    // remove_all deletes a symbolic link itself and does not descend into its target.
    void TearDown() override { fs::remove_all(Root); }
    std::string Drive() const { return Root + "/drive"; }
    std::string Root;
};

TEST_F(DriveFolders, EachDispositionAnswersAsAFileSystemDoes) {
    // DirectoryOnly defaults to true, so only the rows for opens that may name a file spell it
    // out.
    struct Case {
        std::u16string Path;
        ULONG Disposition;
        NTSTATUS Status;
        const char *Relative; // on success
        bool DirectoryOnly = true;
    };
    // The rows run in order against one tree: "docs/new" and "docs/made" come into being on the
    // way and stay, while "missing" has to stay absent for the later rows that name it.
    const Case cases[] = {
        {u"\\docs", FILE_OPEN, STATUS_SUCCESS, "docs"},
        {u"\\docs", FILE_OPEN_IF, STATUS_SUCCESS, "docs"},
        {u"\\docs", FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, nullptr},
        {u"\\docs\\new", FILE_CREATE, STATUS_SUCCESS, "docs/new"},
        {u"\\docs\\made", FILE_OPEN_IF, STATUS_SUCCESS, "docs/made"},
        {u"\\missing", FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {u"\\missing\\deeper", FILE_OPEN_IF, STATUS_OBJECT_PATH_NOT_FOUND, nullptr},
        {u"\\file.txt", FILE_OPEN, STATUS_NOT_A_DIRECTORY, nullptr},
        {u"\\docs", FILE_OVERWRITE_IF, STATUS_INVALID_PARAMETER, nullptr},
        {u"\\..", FILE_OPEN, STATUS_OBJECT_NAME_INVALID, nullptr},
        {u"\\a/b", FILE_OPEN_IF, STATUS_OBJECT_NAME_INVALID, nullptr},
        {u"docs", FILE_OPEN, STATUS_OBJECT_NAME_INVALID, nullptr},
        {u"\\docs\\\\x", FILE_OPEN_IF, STATUS_OBJECT_NAME_INVALID, nullptr},
        // Opens that may name a file: only an existing folder opens, nothing is made.
        {u"\\docs", FILE_OPEN, STATUS_SUCCESS, "docs", false},
        {u"\\docs", FILE_OPEN_IF, STATUS_SUCCESS, "docs", false},
        {u"\\docs", FILE_CREATE, STATUS_OBJECT_NAME_COLLISION, nullptr, false},
        {u"\\missing", FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND, nullptr, false},
        {u"\\missing", FILE_OPEN_IF, STATUS_INVALID_DEVICE_REQUEST, nullptr, false},
        {u"\\missing\\deeper", FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND, nullptr, false},
        {u"\\file.txt", FILE_OPEN, STATUS_INVALID_DEVICE_REQUEST, nullptr, false},
        {u"\\link", FILE_OPEN, STATUS_INVALID_DEVICE_REQUEST, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Path.begin(), c.Path.end()));
        std::string relative;
        EXPECT_EQ(OpenDriveFolder(Drive(), c.Path, c.Disposition, c.DirectoryOnly, &relative), c.Status);
        // Rows that expect a failure carry a null Relative, and what the call leaves in the output
        // string is then not checked.
        if (c.Relative != nullptr) {
            EXPECT_EQ(relative, c.Relative);
            EXPECT_TRUE(fs::is_directory(Drive() + "/" + relative));
        }
    }
    // Two FILE_OPEN_IF rows name this folder, one as the absent parent of "deeper" and one as a
    // name that might be a file. Neither may leave a folder behind.
    EXPECT_FALSE(fs::exists(Drive() + "/missing"));
}

TEST_F(DriveFolders, ALinkOnTheWayIsNeverFollowed) {
    std::string relative;
    EXPECT_EQ(OpenDriveFolder(Drive(), u"\\link", FILE_OPEN, true, &relative), STATUS_NOT_A_DIRECTORY);
    // "secret" does exist behind the link, so an open that followed the link would succeed here.
    EXPECT_EQ(OpenDriveFolder(Drive(), u"\\link\\secret", FILE_OPEN, true, &relative), STATUS_NOT_A_DIRECTORY);
    // FILE_OPEN_IF makes a missing last component, so following the link would create a folder
    // outside the drive; the check below looks for it there.
    EXPECT_EQ(OpenDriveFolder(Drive(), u"\\link\\planted", FILE_OPEN_IF, true, &relative), STATUS_NOT_A_DIRECTORY);
    EXPECT_FALSE(fs::exists(Root + "/outside/planted"));
}

} // namespace
