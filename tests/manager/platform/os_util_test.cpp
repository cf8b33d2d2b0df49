// The operating-system services over temporary folders and a private environment.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os_util.h"
#include "test_env.h"

namespace mgr {
namespace {

using testing::TEnv;

// Exercises the platform services against a fresh temporary folder, with environment variables
// pointed into it where a result depends on them. The free functions take their input as
// arguments, so their tests can use made-up command lines, drive letters and node folders. Results
// that differ between machines, such as disk space, memory and locale, are checked by range or
// relation and not by value. Failing calls are tried next to working ones to pin down what they
// return and leave untouched.
class OSUtilTest : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/tv-osutil-XXXXXX";
        ASSERT_NE(::mkdtemp(path), nullptr);
        Folder = path;
    }
    void TearDown() override { std::filesystem::remove_all(Folder); }

    std::string Folder;
    TPlatformOSUtil Util;
};

TEST(OSUtil, DarkColoursByLuminance) {
    struct Case {
        int32_t Color;
        bool Dark;
    } cases[] = {{0x000000, true}, {0xFFFFFF, false}, {0x7F7F7F, true}, {0x808080, false},
                 {0x0000FF, true}, {0x00FF00, false}, {0xFF0000, true}};
    for (const Case &c : cases)
        EXPECT_EQ(TOSUtil::IsDarkColorValue(c.Color), c.Dark) << std::hex << c.Color;
}

TEST(OSUtil, TheRestartPassesEveryArgumentButRestartUnquoted) {
    // The program stays first and one /restart follows it. Older ones are dropped whatever their
    // case, and the blanks and quotes inside an argument are left alone because no shell will read
    // them.
    EXPECT_EQ(RestartArguments({"/opt/tv/tvmanager", "/hide", "/my disks/a \"b\".img", "/RESTART", "/restart"}),
              (TParams{"/opt/tv/tvmanager", "/restart", "/hide", "/my disks/a \"b\".img"}));
    // The form with a dash is not taken for the switch here and is passed on.
    EXPECT_EQ(RestartArguments({"tvmanager", "-restart"}), (TParams{"tvmanager", "/restart", "-restart"}));
    TParams own = ProcessArguments();
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own[0].find("mgr_platform_test"), std::string::npos);
}

TEST_F(OSUtilTest, EnvironmentNamesAreExpanded) {
    TEnv value("TV_EXPAND_TEST", "val");
    struct Case {
        const char *In, *Out;
    } cases[] = {{"%TV_EXPAND_TEST%\\a", "val\\a"},
                 {"%TV_EXPAND_TEST%%TV_EXPAND_TEST%", "valval"},
                 {"%TV_NOT_SET_X%", "%TV_NOT_SET_X%"},
                 {"100%", "100%"},
                 {"%%", "%%"},
                 {"%TV_NOT_SET_X%TV_EXPAND_TEST%", "%TV_NOT_SET_Xval"},
                 {"", ""}};
    // An unknown name stays as written, and its closing percent sign may open the next name. That
    // is why the last but one case keeps %TV_NOT_SET_X and still expands what follows to val.
    for (const Case &c : cases)
        EXPECT_EQ(Util.ExpandEnvironment(c.In), c.Out) << c.In;
}

TEST_F(OSUtilTest, FoldersAndDriveLetters) {
    EXPECT_EQ(BuildDataFolderPath("", ""), "/var/lib");
    // Company and product are put in lower case, and an empty one adds no path component.
    EXPECT_EQ(BuildDataFolderPath("Tellvane", "Ardeno"), "/var/lib/tellvane/ardeno");
    EXPECT_EQ(BuildDataFolderPath("", "Ardeno"), "/var/lib/ardeno");

    TEnv home("TELLVANE_HOME", Folder);
    EXPECT_EQ(HostPath("C:\\Data\\x.img"), Folder + "/drives/C/Data/x.img");
    // The drive letter is raised to upper case, so d: and D: lead to the same folder.
    EXPECT_EQ(HostPath("d:"), Folder + "/drives/D");
    EXPECT_EQ(HostPath("E:\\"), Folder + "/drives/E");
    EXPECT_EQ(HostPath("/srv/a.img"), "/srv/a.img");
    // A digit is not a drive letter, so the text passes through unchanged, as a Unix path does.
    EXPECT_EQ(HostPath("1:x"), "1:x");

    // The callback says which letters are taken. With A, C and D in use, B and E to Z remain.
    std::set<char> free = FreeDriveLetters([](char c) { return c == 'A' || c == 'C' || c == 'D'; });
    std::set<char> expected{'B'};
    for (char c = 'E'; c <= 'Z'; ++c)
        expected.insert(c);
    EXPECT_EQ(free, expected);
    std::filesystem::create_directories(Folder + "/drives/R"); // a folder, nothing mounted on it
    EXPECT_EQ(GetFreeDriveLetters().size(), 26u);

    TEnv data("XDG_DATA_HOME", Folder + "/data/share/");
    // The slash at the end of the variable is cut off, and asking for the folder also creates it.
    EXPECT_EQ(Util.GetUserDataFolder(), Folder + "/data/share");
    EXPECT_TRUE(std::filesystem::is_directory(Folder + "/data/share"));
}

TEST_F(OSUtilTest, DiskFilesAndMemoryFigures) {
    // The sevens are marks: finding one again after the failed call shows that it did not write to
    // its outputs.
    uint64_t free = 7, total = 7;
    EXPECT_FALSE(Util.GetDiskFreeSpace(Folder + "/missing", free, total));
    EXPECT_EQ(free, 7u); // untouched on failure
    ASSERT_TRUE(Util.GetDiskFreeSpace(Folder, free, total));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);

    EXPECT_TRUE(Util.IsFolderWritable(Folder));
    EXPECT_FALSE(Util.IsFolderWritable(Folder + "/missing"));
    EXPECT_TRUE(std::filesystem::is_empty(Folder)); // the test file is gone again

    std::string file = Folder + "/five";
    std::ofstream(file) << "12345";
    TDateTime created, modified;
    int64_t size = 0;
    ASSERT_TRUE(Util.GetFileTimes(file, created, modified, size));
    EXPECT_EQ(size, 5);
    auto age = std::chrono::system_clock::now() - modified;
    // The absolute difference is used because the file system's clock and the system clock need
    // not agree exactly.
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));
    // Leaves a second of room, since the two times may come from sources of different precision.
    EXPECT_LE(created, modified + std::chrono::seconds(1));
    EXPECT_FALSE(Util.GetFileTimes(Folder + "/missing", created, modified, size));
    // The space taken on disk depends on the file system's blocks, so five bytes can be checked
    // only for being more than nothing.
    EXPECT_GT(GetFileSizeOnDisk(file), 0);
    EXPECT_EQ(GetFileSizeOnDisk(Folder + "/missing"), 0);

    uint64_t available = 0, physical = 0;
    ASSERT_TRUE(Util.GetMemoryStatus(available, physical));
    EXPECT_GT(physical, 0u);
    EXPECT_LE(available, physical);
}

TEST_F(OSUtilTest, NumaNodesLocaleNamesAndVersion) {
    // A name counts only if node is followed by digits to its end. Reading node12a as 12 would
    // give 12 where 3 is expected.
    for (const char *name : {"node0", "node3", "nodeX", "node", "possible", "node12a"})
        std::filesystem::create_directory(Folder + "/" + name);
    uint32_t node = 99;
    ASSERT_TRUE(NumaHighestNodeIn(Folder, node));
    EXPECT_EQ(node, 3u);
    EXPECT_FALSE(NumaHighestNodeIn(Folder + "/missing", node));

    int first = FirstDayOfWeekOf("C");
    EXPECT_GE(first, 1);
    EXPECT_LE(first, 7);
    // A locale that does not exist falls back to 1 and does not report an error.
    EXPECT_EQ(FirstDayOfWeekOf("xx_NOWHERE.UTF-8"), 1);

    EXPECT_FALSE(Util.GetUserName().empty());
    EXPECT_FALSE(Util.GetComputerName().empty());
    // A domain after the host name has to be cut off, so no dot may remain.
    EXPECT_EQ(Util.GetComputerName().find('.'), std::string::npos);
    // Only the root case is asserted; what another user gets is left open.
    if (::geteuid() == 0) {
        EXPECT_TRUE(Util.IsAdmin());
    }
    EXPECT_FALSE(GetProductVersion().empty());
    EXPECT_TRUE(IsWindows8OrLater());
}

} // namespace
} // namespace mgr
