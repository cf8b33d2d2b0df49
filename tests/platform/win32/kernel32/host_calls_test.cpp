// Calls answered on this side: host files, strings, tokens, shell notices.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "windows.h"

namespace {

// Exercises Win32 calls through windows.h and compares their results, last errors and buffers with
// what Windows callers expect. The tests that need files make a private folder under /tmp, reach
// it as a C: path with backslashes, and remove it at the end with rmdir, which needs the folder to
// be empty by then. Error codes are read right after the failing call, since a later call may
// replace them. Notices are kept between calls, so the test that counts them empties the list
// first.
TEST(HostCalls, FilesRoundTripThroughCDrive) {
    char folder[] = "/tmp/tvwin32-files-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::u16string dir;
    // The host path becomes a Windows one by swapping separators: /tmp/x turns into \tmp\x, and C:
    // is put in front.
    for (const char *p = folder; *p; ++p)
        dir += (*p == '/') ? u'\\' : (char16_t)*p;
    std::u16string file = u"C:" + dir + u"\\image.img";

    HANDLE h = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "abcdef", 6, &done, nullptr));
    OVERLAPPED at{};
    // The read starts at byte 2 whatever the file position is after the write. Eight bytes are
    // asked for and four are left, so "cdef" comes back.
    at.u.s.Offset = 2;
    char buffer[8] = {};
    EXPECT_TRUE(ReadFile(h, buffer, 8, &done, &at));
    EXPECT_EQ(done, 4u); // a short read at the end is a success
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 6);
    EXPECT_TRUE(CloseHandle(h));

    struct OpenCase {
        const char *Name;
        std::u16string Path;
        DWORD Disposition;
        DWORD Error;
    } cases[] = {
        {"create over an existing file", file, CREATE_NEW, ERROR_FILE_EXISTS},
        {"missing file", u"C:" + dir + u"\\none.img", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", u"C:" + dir + u"\\no\\none.img", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"a folder", u"C:" + dir, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"bad disposition", file, 9, ERROR_INVALID_PARAMETER},
    };
    // The file made above still exists here, and the first case depends on that. A missing file
    // and a missing folder on the way to it must give different errors.
    for (const OpenCase &c : cases) {
        EXPECT_EQ(CreateFileW(c.Path.c_str(), GENERIC_READ, 0, nullptr, c.Disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE)
            << c.Name;
        EXPECT_EQ(GetLastError(), c.Error) << c.Name;
    }
    // OPEN_ALWAYS succeeds and still sets the last error, which is how a caller tells an opened
    // file from a newly created one.
    h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h);

    EXPECT_EQ(GetFileAttributesW((u"C:" + dir).c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(CreateDirectoryW((u"C:" + dir + u"\\sub").c_str(), nullptr));
    // Making the folder a second time fails, and the first one stays for the cleanup below.
    EXPECT_FALSE(CreateDirectoryW((u"C:" + dir + u"\\sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(DeleteFileW(file.c_str()));
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    ::rmdir((std::string(folder) + "/sub").c_str());
    ::rmdir(folder);
}

// A folder opened for its name gives its path with every link resolved.
TEST(HostCalls, FinalPathOfAFolderResolvesLinks) {
    char folder[] = "/tmp/tvwin32-final-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string real = std::string(folder) + "/real", link = std::string(folder) + "/link";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    std::u16string linkPath = u"C:", expected = u"\\\\?\\C:";
    for (char c : link)
        linkPath += c == '/' ? u'\\' : (char16_t)c;
    for (char c : real)
        expected += c == '/' ? u'\\' : (char16_t)c;

    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, even with no access asked for.
    EXPECT_EQ(CreateFileW(linkPath.c_str(), 0, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    HANDLE h = CreateFileW(linkPath.c_str(), 0, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WCHAR name[MAX_PATH];
    // With too little room the result is the size needed, counting the terminator; on success it
    // is the length without it. The two therefore differ by one for the same path.
    EXPECT_EQ(GetFinalPathNameByHandleW(h, name, 4, 0), (DWORD)expected.size() + 1);
    ASSERT_EQ(GetFinalPathNameByHandleW(h, name, MAX_PATH, 0), (DWORD)expected.size());
    EXPECT_TRUE(std::u16string(name) == expected);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(
        CreateFileW(linkPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
        INVALID_HANDLE_VALUE); // a folder is only opened as it is
    ::unlink(link.c_str());
    ::rmdir(real.c_str());
    ::rmdir(folder);
}

TEST(HostCalls, Strings) {
    WCHAR text[] = u"r:\\caf\u00e9";
    CharUpperW(text);
    EXPECT_EQ(std::u16string(text), u"R:\\CAF\u00c9");
    // A small value passed in place of a pointer is taken as one character, and its upper-case
    // form is returned the same way.
    EXPECT_EQ((ULONG_PTR)CharUpperW((LPWSTR)(ULONG_PTR)u'q'), (ULONG_PTR)u'Q');
    EXPECT_TRUE(IsCharAlphaW(u'\u00e9')); // accented letters are letters here, unlike the engine's rule
    EXPECT_FALSE(IsCharAlphaW(u'1'));
    WCHAR small[4];
    // The count includes the terminator, so four units hold three characters.
    lstrcpynW(small, u"abcdef", 4);
    EXPECT_EQ(std::u16string(small), u"abc");
    EXPECT_NE(StrStrIW(u"ROOT\\tvbus", u"root\\TVBUS"), nullptr);
    // Just the first six characters are compared, which leaves out the final S, and case is
    // ignored.
    EXPECT_EQ(StrCmpNIW(u"Letter", u"LETTERS", 6), 0);

    WCHAR wide[8];
    // A length of -1 converts up to and including the terminator: three characters and the null
    // make four. A null buffer of size 0 asks for that count alone.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9t\xc3\xa9", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3\xa9t\xc3\xa9", -1, wide, 8), 4);
    EXPECT_EQ(std::u16string(wide), u"\u00e9t\u00e9");
    // One byte of a two-byte sequence is an error, not a replacement character.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xc3", 1, wide, 8), 0);
    EXPECT_EQ(GetLastError(), 1113u);
    char narrow[8];
    // The letter takes two bytes and the terminator a third, so a buffer of 2 fails and one of 8
    // gives 3.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00e9", -1, narrow, 8, nullptr, nullptr), 3);
}

TEST(HostCalls, TokenFollowsTheStateFolderOwner) {
    char folder[] = "/tmp/tvwin32-home-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    ::setenv("TELLVANE_HOME", folder, 1); // owned by this user: Administrator
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION elevation{};
    DWORD length = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &length));
    EXPECT_EQ(elevation.TokenIsElevated, 1u);
    EXPECT_TRUE(IsUserAnAdmin());

    // The buffer must hold the TOKEN_USER and also the SID its pointer leads to, so it is larger
    // than the structure itself.
    BYTE user[64];
    EXPECT_FALSE(GetTokenInformation(token, TokenUser, user, 4, &length));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof(user), &length));
    const BYTE *sid = (const BYTE *)((TOKEN_USER *)user)->User.Sid;
    // A SID has a revision byte, a count byte and six authority bytes, highest first, so byte 7 is
    // the lowest of them. The sub-authorities follow from byte 8, four bytes each, which puts the
    // second, the uid, at byte 12.
    EXPECT_EQ(sid[7], 22); // S-1-22-1-uid
    DWORD uid;
    std::memcpy(&uid, sid + 12, 4);
    EXPECT_EQ(uid, (DWORD)::geteuid());

    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                         &admins));
    BOOL member = FALSE;
    // A null token asks about the caller itself.
    EXPECT_TRUE(CheckTokenMembership(nullptr, admins, &member));
    EXPECT_TRUE(member);
    FreeSid(admins);
    HANDLE none = nullptr;
    // The thread is not impersonating, so it has no token of its own; the process token is not
    // handed out in its place.
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &none));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NO_TOKEN);
    CloseHandle(token);
    ::unsetenv("TELLVANE_HOME");
    ::rmdir(folder);
}

TEST(HostCalls, ShellNoticesAreRecorded) {
    // Drops whatever earlier tests in this process left, so that the count of two below holds.
    tvwin32::TakeShellNotices();
    SHChangeNotify(SHCNE_DRIVEADD, SHCNF_PATHW, u"R:\\", nullptr);
    BroadcastSystemMessageW(BSF_POSTMESSAGE, nullptr, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    std::vector<tvwin32::ShellNotice> notices = tvwin32::TakeShellNotices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].EventId, SHCNE_DRIVEADD);
    EXPECT_EQ(notices[0].Path, u"R:\\");
    EXPECT_EQ(notices[1].Message, (UINT)WM_DEVICECHANGE);
    EXPECT_EQ(notices[1].WParam, (WPARAM)DBT_DEVICEARRIVAL);
    // Taking the notices also clears them.
    EXPECT_TRUE(tvwin32::TakeShellNotices().empty());
}

TEST(HostCalls, HeapBlocksAreZeroedAndChecked) {
    HANDLE heap = GetProcessHeap();
    auto *p = (BYTE *)HeapAlloc(heap, HEAP_ZERO_MEMORY, 0);
    ASSERT_NE(p, nullptr); // an empty block is a valid block
    // The block grows from 0 to 32 bytes, so each of them is new and must read as zero.
    p = (BYTE *)HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 32);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(p[i], 0);
    EXPECT_EQ(HeapSize(heap, 0, p), 32u);
    EXPECT_TRUE(HeapFree(heap, 0, p));
    // Freeing null counts as success.
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    // A handle that is not a heap is refused with an error instead of being used.
    EXPECT_EQ(HeapAlloc((HANDLE)0x1234, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

} // namespace
