/*
 * Checks the path helpers in two groups. The first works on text alone: joining, last components,
 * patterns, drive letters and link names. The second needs the host volume: PathFormsTest
 * translates between DOS and NT forms through symbolic links, and ShortNamesTest expands 8.3 names
 * in a real temporary folder. Most tests are tables of inputs and expected text, compared after
 * narrowing, and the strings the library allocates are freed before the fixture's pool check.
 */
#include "paths.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kernel_fixture.h"
#include "symlinks.h"
#include "unicode_text.h"

namespace {

class PathsTest : public KernelTest {};

// Widens each char on its own, so it suits ASCII text only.
std::u16string Wide(const std::string &text) {
    return std::u16string(text.begin(), text.end());
}

TEST_F(PathsTest, JoinWithExactlyOneSeparator) {
    struct Case {
        const char *name;
        const char16_t *first;
        const char16_t *second;
        const char16_t *expected;
    };
    const Case cases[] = {
        {"plain", u"\\Device\\X", u"dir\\file", u"\\Device\\X\\dir\\file"},
        {"runs on both sides", u"a\\\\\\", u"\\\\b", u"a\\b"},
        {"second keeps its tail", u"a", u"b\\\\", u"a\\b\\\\"},
        {"first only backslashes", u"\\\\\\", u"b", u"\\b"},
        {"no first, backslashes only", nullptr, u"\\\\\\", u"\\"},
        {"no first keeps one leading", nullptr, u"\\\\x", u"\\x"},
        {"no first, no leading", nullptr, u"x", u"x"},
        {"bare drive gains a backslash", u"C:", u"", u"C:\\"},
        {"null second", u"C:\\dir", nullptr, u"C:\\dir\\"},
        {"nothing", nullptr, nullptr, u""},
    };
    for (const Case &c : cases) {
        UNICODE_STRING first = c.first ? View(c.first) : UNICODE_STRING{};
        UNICODE_STRING second = c.second ? View(c.second) : UNICODE_STRING{};
        PUNICODE_STRING joined = nullptr;
        // A missing part is passed as a null pointer, which is a different case from an empty
        // string.
        ASSERT_EQ(PxJoinPath(c.first ? &first : nullptr, c.second ? &second : nullptr, &joined), STATUS_SUCCESS)
            << c.name;
        EXPECT_EQ(Narrow(joined), Narrow(c.expected)) << c.name;
        EXPECT_EQ(joined->Buffer[joined->Length / 2], 0) << c.name;
        PxFreeString(&joined);
    }
}

TEST_F(PathsTest, JoinRefusesTooLong) {
    // The lengths are in bytes: 0x7FFC + 0x7FFE is 0xFFFA, and a separator and a terminator make
    // 0xFFFE. That would still fit in a USHORT, yet the join must refuse it. Both views share this
    // buffer of 0xFFF8 bytes.
    std::u16string big(0x7FFC / 1, u'a');
    UNICODE_STRING first{USHORT(0x7FFC), USHORT(0x7FFC), big.data()};
    UNICODE_STRING second{USHORT(0x7FFE), USHORT(0x7FFE), big.data()};
    PUNICODE_STRING joined = nullptr;
    EXPECT_EQ(PxJoinPath(&first, &second, &joined), STATUS_NAME_TOO_LONG);
    EXPECT_EQ(joined, nullptr);
    EXPECT_EQ(PxJoinPath(&first, &second, nullptr), STATUS_INVALID_PARAMETER);
}

TEST_F(PathsTest, LastComponent) {
    struct Case {
        const char16_t *path;
        const char16_t *expected;
    };
    const Case cases[] = {
        {u"\\Device\\X\\dir\\file", u"file"},
        {u"\\Device\\X\\dir\\", u"dir"},
        {u"\\SystemRoot\\Windows\\\\\\", u"Windows"},
        {u"file", u"file"},
        {u"dir\\", u"dir\\"},
        {u"\\\\\\", u""},
        {u"\\top", u"top"},
        {u"", u""},
    };
    for (const Case &c : cases) {
        UNICODE_STRING path = View(c.path);
        UNICODE_STRING view{};
        ASSERT_EQ(PxLastPathComponent(&path, &view), STATUS_SUCCESS) << Narrow(c.path);
        EXPECT_EQ(Narrow(&view), Narrow(c.expected)) << Narrow(c.path);
        // The result is not a copy, so it is valid only as long as the path's buffer and must not
        // be freed.
        EXPECT_TRUE(view.Length == 0 || (view.Buffer >= path.Buffer && view.Buffer < path.Buffer + path.Length / 2))
            << "a view into the path";
    }
    // A length of 3 bytes is not a whole number of characters.
    UNICODE_STRING odd{3, 4, const_cast<PWSTR>(u"ab")};
    UNICODE_STRING view{};
    EXPECT_EQ(PxLastPathComponent(&odd, &view), STATUS_INVALID_PARAMETER);
    // A string without a buffer is refused, unlike the empty path in the table, which succeeds.
    UNICODE_STRING none{};
    EXPECT_EQ(PxLastPathComponent(&none, &view), STATUS_INVALID_PARAMETER);
}

// The pattern has to cover the whole text, so ?: does not match E:x. A * can take any run, even an
// empty one: for abcabd and *abd the attempt at the first ab fails on c, and the star must grow to
// abc. A ? matches an empty text but not the missing second character of A against A?.
TEST_F(PathsTest, MatchPattern) {
    struct Case {
        const char16_t *text;
        const char16_t *pattern;
        ULONG flags;
        bool match;
    };
    const Case cases[] = {
        {u"E:", u"?:", PX_MATCH_IGNORE_CASE, true},
        {u"e:", u"?:", PX_MATCH_IGNORE_CASE, true},
        {u"E:x", u"?:", PX_MATCH_IGNORE_CASE, false},
        {u"", u"*", PX_MATCH_IGNORE_CASE, true},
        {u"A", u"A?", PX_MATCH_IGNORE_CASE, false},
        {u"Auto", u"a*", PX_MATCH_IGNORE_CASE, true},
        {u"xAutoY", u"*auto*", PX_MATCH_IGNORE_CASE, true},
        {u"abc", u"a*c", PX_MATCH_IGNORE_CASE, true},
        {u"abd", u"a*c", PX_MATCH_IGNORE_CASE, false},
        {u"aXbXc", u"a*b*c", PX_MATCH_IGNORE_CASE, true},
        {u"", u"?", PX_MATCH_IGNORE_CASE, true},
        {u"", u"a", PX_MATCH_IGNORE_CASE, false},
        {u"abc", u"*", PX_MATCH_IGNORE_CASE, true},
        {u"ab", u"a>", PX_MATCH_IGNORE_CASE, true},
        {u"Auto", u"a*", 0, false},
        {u"auto", u"a*", 0, true},
        {u"abcabd", u"*abd", 0, true},
        {u"abcab", u"*abd", 0, false},
    };
    for (const Case &c : cases) {
        UNICODE_STRING text = View(c.text);
        UNICODE_STRING pattern = View(c.pattern);
        EXPECT_EQ(PxMatchPattern(&text, &pattern, c.flags) != FALSE, c.match)
            << Narrow(c.text) << " / " << Narrow(c.pattern) << " flags " << c.flags;
    }
    UNICODE_STRING text = View(u"a");
    UNICODE_STRING empty = View(u"");
    UNICODE_STRING odd = {1, 2, const_cast<PWSTR>(u"*")};
    // An empty pattern does not match a text that has characters, and bad arguments give FALSE
    // because there is no status to return.
    EXPECT_FALSE(PxMatchPattern(&text, &empty, PX_MATCH_IGNORE_CASE));
    EXPECT_FALSE(PxMatchPattern(&text, &odd, PX_MATCH_IGNORE_CASE));
    EXPECT_FALSE(PxMatchPattern(nullptr, &text, PX_MATCH_IGNORE_CASE));
    // Counted strings without a terminator are matched by their length only.
    WCHAR unterminated[] = {u'a', u'b', u'c'};
    // Length 2 covers only the a, so a match that read on to b would fail here.
    UNICODE_STRING counted{2, 2, unterminated};
    UNICODE_STRING exact = View(u"a");
    EXPECT_TRUE(PxMatchPattern(&counted, &exact, 0));
}

TEST_F(PathsTest, DriveLetterForms) {
    struct Case {
        const char16_t *path;
        WCHAR letter; // 0: not a drive form
        bool dos;     // PxIsDosPath
        bool global;  // PxIsGlobalDosPath
    };
    const Case cases[] = {
        {u"C:\\dir", u'C', false, false},
        {u"q:", u'q', false, false},
        {u"\\??\\e:", u'e', true, true},
        {u"\\??\\E:\\", u'E', false, true},
        {u"\\??\\E:\\dir", u'E', false, true},
        {u"\\DosDevices\\F:", u'F', true, true},
        {u"\\dosdevices\\f:", u'f', true, true},
        {u"\\DosDevices\\F:\\x", u'F', false, true},
        {u"\\Device\\X", 0, false, false},
        {u"\\??\\1:", 0, false, false},
        {u"\\??\\EE", 0, false, false},
        {u"C", 0, false, false},
        {u"1:\\x", 0, false, false},
        {u"\\??\\GLOBALROOT", 0, false, false},
    };
    for (const Case &c : cases) {
        UNICODE_STRING path = View(c.path);
        WCHAR letter = 0;
        NTSTATUS status = PxParseDriveLetter(&letter, &path);
        if (c.letter != 0) {
            EXPECT_EQ(status, STATUS_SUCCESS) << Narrow(c.path);
            EXPECT_EQ(letter, c.letter) << Narrow(c.path);
        } else {
            // Only the status is checked for a failure, not what the letter then holds.
            EXPECT_EQ(status, STATUS_OBJECT_NAME_INVALID) << Narrow(c.path);
        }
        EXPECT_EQ(PxIsDosPath(&path) != FALSE, c.dos) << Narrow(c.path);
        EXPECT_EQ(PxIsGlobalDosPath(&path) != FALSE, c.global) << Narrow(c.path);
    }
    UNICODE_STRING path = View(u"C:");
    EXPECT_EQ(PxParseDriveLetter(nullptr, &path), STATUS_INVALID_PARAMETER);
}

TEST_F(PathsTest, SessionLinkName) {
    PUNICODE_STRING name = nullptr;
    ASSERT_EQ(PxNewSessionLinkName(u'q', &name), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(name), "\\DosDevices\\Q:");
    // The name has 14 characters, so Length is 28 bytes and the terminator brings MaximumLength to
    // 30. The letter was given in lower case and comes out in upper case.
    EXPECT_EQ(name->Length, 28);
    EXPECT_EQ(name->MaximumLength, 30);
    PxFreeString(&name);
    EXPECT_EQ(PxNewSessionLinkName(u'\\', &name), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(name, nullptr);
}

// The DOS and NT forms through the host volume's "C:" and a link made here.
class PathFormsTest : public PathsTest {
protected:
    // The target of C: is read from the link at run time, so the expected paths do not depend on
    // the name of the host volume's device.
    void SetUp() override {
        PathsTest::SetUp();
        UNICODE_STRING c = View(u"\\??\\C:");
        ASSERT_EQ(PxQuerySymbolicLink(&c, &CTarget), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The string is pool memory, so it is freed before the base class shuts the kernel down
        // and counts leaked blocks.
        PxFreeString(&CTarget);
        PathsTest::TearDown();
    }
    std::string C() const { return Narrow(CTarget); }
    PUNICODE_STRING CTarget = nullptr;
};

// The drive part is replaced by the link's target and the rest is kept, including a trailing
// backslash. A bare c: gains one, so that it names the root directory.
TEST_F(PathFormsTest, NormalizeToNtForm) {
    struct Case {
        const char16_t *path;
        std::string expected; // after "<C>" is replaced by C:'s target
    };
    const Case cases[] = {
        {u"C:\\tmp\\x", "<C>\\tmp\\x"},
        {u"c:", "<C>\\"},
        {u"\\??\\C:\\tmp", "<C>\\tmp"},
        {u"\\DosDevices\\C:\\tmp\\", "<C>\\tmp\\"},
    };
    for (const Case &c : cases) {
        UNICODE_STRING path = View(c.path);
        PUNICODE_STRING normal = nullptr;
        ASSERT_EQ(PxNormalizePath(&path, &normal), STATUS_SUCCESS) << Narrow(c.path);
        std::string expected = c.expected;
        // Replaces the three characters of the <C> mark at the start.
        expected.replace(0, 3, C());
        EXPECT_EQ(Narrow(normal), expected) << Narrow(c.path);
        // The function can hand back its input, and freeing that would free a local variable. This
        // check has to come before PxFreeString.
        ASSERT_NE(normal, &path);
        PxFreeString(&normal);
    }
    UNICODE_STRING device = View(u"\\Device\\Foo\\x");
    PUNICODE_STRING same = nullptr;
    ASSERT_EQ(PxNormalizePath(&device, &same), STATUS_SUCCESS);
    // A caller must compare the result with its input before freeing it.
    EXPECT_EQ(same, &device) << "other paths come back as the input itself";
    // Y: has no link, so the lookup fails and no string is returned.
    UNICODE_STRING unmapped = View(u"Y:\\x");
    PUNICODE_STRING none = nullptr;
    EXPECT_EQ(PxNormalizePath(&unmapped, &none), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
}

TEST_F(PathFormsTest, DosFormOfKernelPaths) {
    // A link whose target is a prefix of another device's name must not claim that device.
    UNICODE_STRING q = View(u"\\??\\Q:");
    UNICODE_STRING foo1 = View(u"\\Device\\PxFoo1");
    // The link alone is enough. No device named PxFoo1 is created, so the translation has to work
    // on the link's text.
    ASSERT_EQ(IoCreateSymbolicLink(&q, &foo1), STATUS_SUCCESS);
    std::u16string underC = Wide(C() + "\\tmp\\x");
    struct Case {
        std::u16string path;
        NTSTATUS status;
        const char *expected;
    };
    const Case cases[] = {
        {u"\\??\\C:\\tmp\\x", STATUS_SUCCESS, "C:\\tmp\\x"},
        {u"\\DosDevices\\C:\\tmp", STATUS_SUCCESS, "C:\\tmp"},
        {underC, STATUS_SUCCESS, "C:\\tmp\\x"},
        {u"\\Device\\PxFoo1\\dir", STATUS_SUCCESS, "Q:\\dir"},
        {u"\\Device\\PxFoo1", STATUS_SUCCESS, "Q:\\"},
        {u"\\Device\\PxFoo10\\dir", STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
        {u"\\Device\\Nowhere", STATUS_OBJECT_NAME_NOT_FOUND, nullptr},
    };
    for (const Case &c : cases) {
        UNICODE_STRING path{USHORT(c.path.size() * 2), USHORT(c.path.size() * 2), const_cast<PWSTR>(c.path.data())};
        PUNICODE_STRING dos = nullptr;
        ASSERT_EQ(PxResolveLinkPath(&path, &dos), c.status) << Narrow(&path);
        if (c.expected != nullptr)
            EXPECT_EQ(Narrow(dos), c.expected) << Narrow(&path);
        else
            EXPECT_EQ(dos, nullptr);
        // This also runs for the failing cases, where dos is null.
        PxFreeString(&dos);
    }
    UNICODE_STRING relative = View(u"dir\\file");
    PUNICODE_STRING copy = nullptr;
    // A relative name is returned as a copy that the caller frees, unlike PxNormalizePath, which
    // returns its input for paths it leaves alone.
    ASSERT_EQ(PxGetDosPathOfName(&relative, &copy), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(copy), "dir\\file");
    PxFreeString(&copy);
    EXPECT_EQ(PxDeleteSymbolicLink(&q, FALSE), STATUS_SUCCESS);
}

// A temporary folder of the host volume with long names that have 8.3 short names.
class ShortNamesTest : public PathsTest {
protected:
    // The folder and its contents are created before the kernel boots. The stream is a temporary,
    // so the file is written and closed by the end of its statement.
    void SetUp() override {
        char pattern[] = "/tmp/pxpathsXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Folder = pattern;
        std::filesystem::create_directory(Folder + "/Long Directory");
        std::ofstream(Folder + "/Long Directory/Long File Name.txt") << "x";
        std::filesystem::create_directory(Folder + "/short");
        PathsTest::SetUp();
    }
    // Takes things down in the reverse order, so the folder stays until the kernel that serves it
    // has shut down.
    void TearDown() override {
        PathsTest::TearDown();
        std::filesystem::remove_all(Folder);
    }
    // "\??\C:\tmp\pxpaths..." + rest
    std::u16string Nt(const std::string &rest) const {
        // The host folder's own slashes are converted together with those in rest.
        std::string path = "\\??\\C:" + Folder + rest;
        for (char &ch : path)
            ch = ch == '/' ? '\\' : ch;
        return Wide(path);
    }
    std::string Folder;
};

// The short form is the first six letters without spaces, then ~1, so Long Directory is LONGDI~1.
// Each component is looked up inside the directory before it. Once one is missing the rest stays
// as given, even LONGFI~1.TXT, which does exist in another directory.
TEST_F(ShortNamesTest, ExpandsEachShortComponent) {
    struct Case {
        const char *name;
        std::string given;
        std::string expected;
    };
    const Case cases[] = {
        {"directory and file", "/LONGDI~1/LONGFI~1.TXT", "/Long Directory/Long File Name.txt"},
        {"lower case short names", "/longdi~1/longfi~1.txt", "/Long Directory/Long File Name.txt"},
        {"trailing backslash stays", "/LONGDI~1/", "/Long Directory/"},
        {"long names stay", "/Long Directory/Long File Name.txt", "/Long Directory/Long File Name.txt"},
        {"8.3 names stay", "/short", "/short"},
        {"missing names stay", "/LONGDI~9/NOPE~1.TXT", "/LONGDI~9/NOPE~1.TXT"},
        {"missing directory, rest as given", "/NODIR~1/LONGFI~1.TXT", "/NODIR~1/LONGFI~1.TXT"},
    };
    for (const Case &c : cases) {
        std::u16string given = Nt(c.given);
        UNICODE_STRING path{USHORT(given.size() * 2), USHORT(given.size() * 2), given.data()};
        PUNICODE_STRING expanded = nullptr;
        ASSERT_EQ(PxExpandShortNames(&path, nullptr, &expanded), STATUS_SUCCESS) << c.name;
        std::u16string expected = Nt(c.expected);
        EXPECT_EQ(Narrow(expanded), std::string(expected.begin(), expected.end())) << c.name;
        PxFreeString(&expanded);
    }
    // The root has no component to look up and comes back unchanged, whereas an empty path is an
    // error.
    UNICODE_STRING root = View(u"\\");
    PUNICODE_STRING out = nullptr;
    ASSERT_EQ(PxExpandShortNames(&root, nullptr, &out), STATUS_SUCCESS);
    EXPECT_EQ(Narrow(out), "\\");
    PxFreeString(&out);
    UNICODE_STRING empty = View(u"");
    EXPECT_EQ(PxExpandShortNames(&empty, nullptr, &out), STATUS_INVALID_PARAMETER);
}

} // namespace
