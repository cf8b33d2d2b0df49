/*
 * Checks how words from the command line become Windows paths, and how such paths are compared and
 * printed. CliToWindowsPath gets the current folder, and in one test a link resolver, as
 * arguments, so the tests need no real folders or links. Each conversion yields a result code and
 * a path, and the path counts only when the code is CLI_PATH_OK. CliUtf16ToUtf8 has a test of its
 * own and also makes failed paths readable in the messages.
 */
#include <gtest/gtest.h>

#include "cli_paths.h"

namespace {

TEST(CliPaths, CommandLinePathsToWin32) {
    const std::u16string folder = u"C:\\home\\me";
    // The last two rows mark the length limit: "C:\" and 256 letters make 259 characters, which
    // pass, and one more is refused. A backslash is refused in a path of Linux form, even a
    // relative one, but accepted after a drive or at the start.
    struct Case {
        const char *Name;
        std::string Word;
        CliPathResult Result;
        std::u16string Expected;
    } cases[] = {
        {"linux absolute", "/home/me/disk.vhdx", CLI_PATH_OK, u"C:\\home\\me\\disk.vhdx"},
        {"linux root", "/", CLI_PATH_OK, u"C:\\"},
        {"doubled slashes", "//tmp//a.img", CLI_PATH_OK, u"C:\\tmp\\a.img"},
        {"dot and dot-dot", "/tmp/./x/../a.img", CLI_PATH_OK, u"C:\\tmp\\a.img"},
        {"dot-dot above the root", "/../a.img", CLI_PATH_OK, u"C:\\a.img"},
        {"case kept", "/Images/Scratch.IMG", CLI_PATH_OK, u"C:\\Images\\Scratch.IMG"},
        {"windows drive path", "C:\\images\\scratch.img", CLI_PATH_OK, u"C:\\images\\scratch.img"},
        {"windows drive, forward slashes", "d:/images/x.img", CLI_PATH_OK, u"d:\\images\\x.img"},
        {"relative", "disk.img", CLI_PATH_OK, u"C:\\home\\me\\disk.img"},
        {"relative with dot", "./images/disk.img", CLI_PATH_OK, u"C:\\home\\me\\images\\disk.img"},
        {"relative upwards", "../you/disk.img", CLI_PATH_OK, u"C:\\home\\you\\disk.img"},
        {"root of the current drive", "\\images\\x.img", CLI_PATH_OK, u"C:\\images\\x.img"},
        {"unc kept", "\\\\server\\share\\x.img", CLI_PATH_OK, u"\\\\server\\share\\x.img"},
        {"device path kept", "\\\\?\\C:\\x.img", CLI_PATH_OK, u"\\\\?\\C:\\x.img"},
        {"utf-8", "/tmp/\xc3\xa9t\xc3\xa9.img", CLI_PATH_OK, u"C:\\tmp\\\u00e9t\u00e9.img"},
        {"astral", "/tmp/\xf0\x9f\x98\x80", CLI_PATH_OK, u"C:\\tmp\\\U0001F600"},
        {"backslash in a linux path", "/tmp/a\\b.img", CLI_PATH_BACKSLASH, u""},
        {"backslash in a relative linux path", "images\\a.img", CLI_PATH_BACKSLASH, u""},
        {"bad utf-8", "/tmp/\xff.img", CLI_PATH_BAD_UTF8, u""},
        {"overlong utf-8", "/tmp/\xc0\xaf", CLI_PATH_BAD_UTF8, u""},
        {"encoded surrogate", "/tmp/\xed\xa0\x80", CLI_PATH_BAD_UTF8, u""},
        {"cut utf-8", "/tmp/\xc3", CLI_PATH_BAD_UTF8, u""},
        {"longest", "/" + std::string(256, 'a'), CLI_PATH_OK, u"C:\\" + std::u16string(256, u'a')},
        {"too long", "/" + std::string(257, 'a'), CLI_PATH_TOO_LONG, u""},
    };
    for (const Case &c : cases) {
        std::u16string path;
        CliPathResult result = CliToWindowsPath(c.Word, folder, path);
        EXPECT_EQ(result, c.Result) << c.Name;
        // The path is compared only if success was both expected and reported; a wrong code has
        // already failed above, and a path compared after it would only add noise.
        if (result == CLI_PATH_OK && c.Result == CLI_PATH_OK) {
            EXPECT_TRUE(path == c.Expected) << c.Name << ": " << CliUtf16ToUtf8(path);
        }
    }
}

// In a Linux path ".." leaves the folder its links lead to; Windows paths resolve it by name.
TEST(CliPaths, DotDotInALinuxPathFollowsLinks) {
    // Plays a file system with one link. "link" leads to another folder, "gone" cannot be
    // resolved, and any other folder leads to itself.
    const CliFolderResolver resolve = [](const std::u16string &folder, std::u16string &final) {
        if (folder == u"C:\\home\\me\\link")
            final = u"C:\\srv\\data\\inner";
        else if (folder == u"C:\\home\\me\\gone")
            return false;
        else
            final = folder;
        return true;
    };
    // In the first row ".." follows link, which resolves to C:\srv\data\inner, so its parent
    // C:\srv\data holds a.img; a second ".." climbs to C:\srv. In the row with link\x the folder
    // before ".." is x, which resolves to itself, so link stays in the path unresolved.
    struct Case {
        const char *Word;
        std::u16string Expected;
    } cases[] = {
        {"/home/me/link/../a.img", u"C:\\srv\\data\\a.img"},
        {"/home/me/link/../../a.img", u"C:\\srv\\a.img"},
        {"link/../a.img", u"C:\\srv\\data\\a.img"},
        {"/home/me/link/x/../a.img", u"C:\\home\\me\\link\\a.img"},
        {"/home/me/gone/../a.img", u"C:\\home\\me\\a.img"}, // not there: by name
        {"../a.img", u"C:\\home\\a.img"},
        {"C:\\home\\me\\link\\..\\a.img", u"C:\\home\\me\\a.img"}, // a Windows path
    };
    for (const Case &c : cases) {
        std::u16string path;
        // An assertion rather than an expectation: the path means nothing after a failed
        // conversion, so the test ends there.
        ASSERT_EQ(CliToWindowsPath(c.Word, u"C:\\home\\me", path, &resolve), CLI_PATH_OK) << c.Word;
        EXPECT_TRUE(path == c.Expected) << c.Word << ": " << CliUtf16ToUtf8(path);
    }
}

// An empty folder stands for a current folder that cannot be used. It matters only to a relative
// word; an absolute one never needs it.
TEST(CliPaths, RelativeNeedsADriveFolder) {
    std::u16string path;
    EXPECT_EQ(CliToWindowsPath("disk.img", u"", path), CLI_PATH_NO_FOLDER);
    EXPECT_EQ(CliToWindowsPath("/tmp/disk.img", u"", path), CLI_PATH_OK);
}

TEST(CliPaths, Utf16ToUtf8) {
    EXPECT_EQ(CliUtf16ToUtf8(u"C:\\\u00e9\U0001F600"), "C:\\\xc3\xa9\xf0\x9f\x98\x80");
    std::u16string lone = u"a";
    // Half of a surrogate pair, added by number because a string literal cannot hold it. It has no
    // UTF-8 form, so U+FFFD (EF BF BD) takes its place and the "a" before it survives.
    lone.push_back(0xD800);
    EXPECT_EQ(CliUtf16ToUtf8(lone), "a\xef\xbf\xbd");
}

// Only the drive letter is compared without regard to case. Folder and file names must match
// exactly, and a trailing separator makes a different path, since nothing is normalized first.
TEST(CliPaths, SamePathTellsNamesApartByCase) {
    struct Case {
        const char *Name;
        const char16_t *A;
        const char16_t *B;
        bool Same;
    } cases[] = {
        {"identical", u"C:\\img\\a.img", u"C:\\img\\a.img", true},
        {"drive letter in other case", u"c:\\img\\a.img", u"C:\\img\\a.img", true},
        {"name in other case", u"C:\\img\\REL.IMG", u"C:\\img\\rel.img", false},
        {"folder in other case", u"C:\\Images\\a.img", u"C:\\images\\a.img", false},
        {"other name", u"C:\\images\\a.img", u"C:\\images\\b.img", false},
        {"trailing separator", u"C:\\a", u"C:\\a\\", false},
        {"other drive", u"D:\\a", u"C:\\a", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CliSamePath(c.A, c.B), c.Same) << c.Name;
}

} // namespace
