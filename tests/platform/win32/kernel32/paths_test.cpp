// Where CreateFileW's names lead: the kernel's namespace or the host's files.
#include <gtest/gtest.h>

#include "kernel32/paths.h"
#include "winerror.h"

namespace {

using tvwin32::PathKind;

// Runs ClassifyPath over a table of path spellings and compares the whole result. A row names the
// kind of target, and the fields that do not belong to it must be empty: a kernel name has no host
// path, a host file has no NT path, and an invalid name has neither but carries an error.
struct PathCase {
    const char *Name;
    const char16_t *Path;
    PathKind Kind;
    const char16_t *NtPath;
    const char *HostPath;
    DWORD Error;
};

const PathCase kPathCases[] = {
    {"control device", u"\\\\.\\TellvaneVolume", PathKind::Kernel, u"\\??\\TellvaneVolume", "", 0},
    {"volume by letter", u"\\\\.\\R:", PathKind::Kernel, u"\\??\\R:", "", 0},
    {"drive C is the host root", u"C:\\home\\me\\disk.vhdx", PathKind::Host, u"", "/home/me/disk.vhdx", 0},
    {"lower-case c", u"c:\\tmp\\a.img", PathKind::Host, u"", "/tmp/a.img", 0},
    {"C root", u"C:\\", PathKind::Host, u"", "/", 0},
    {"bare C:", u"C:", PathKind::Host, u"", "/", 0},
    {"long form of C", u"\\\\?\\C:\\tmp\\x", PathKind::Host, u"", "/tmp/x", 0},
    {"NT form of C", u"\\??\\C:\\tmp\\x", PathKind::Host, u"", "/tmp/x", 0},
    {"case is kept", u"C:\\Tmp\\Disk.IMG", PathKind::Host, u"", "/Tmp/Disk.IMG", 0},
    {"other letter goes to the kernel", u"r:\\folder", PathKind::Kernel, u"\\??\\R:\\folder", "", 0},
    {"Linux path", u"/home/me/disk.img", PathKind::Host, u"", "/home/me/disk.img", 0},
    {"relative path", u"images\\disk.img", PathKind::Host, u"", "images/disk.img", 0},
    {"UTF-8 on the host", u"C:\\tmp\\caf\u00e9", PathKind::Host, u"", "/tmp/caf\xc3\xa9", 0},
    {"kernel name in long form", u"\\\\?\\Volume{1}", PathKind::Kernel, u"\\??\\Volume{1}", "", 0},
    {"UNC", u"\\\\server\\share\\f", PathKind::Invalid, u"", "", ERROR_BAD_NETPATH},
    {"empty", u"", PathKind::Invalid, u"", "", ERROR_PATH_NOT_FOUND},
    {"bare device prefix", u"\\\\.\\", PathKind::Invalid, u"", "", ERROR_INVALID_NAME},
    {"drive-relative", u"C:tmp", PathKind::Invalid, u"", "", ERROR_INVALID_NAME},
    {"unpaired surrogate", u"C:\\a\xD800", PathKind::Invalid, u"", "", ERROR_INVALID_NAME},
};

TEST(Paths, EveryFormLeadsWhereItShould) {
    for (const PathCase &c : kPathCases) {
        tvwin32::PathTarget target = tvwin32::ClassifyPath((LPCWSTR)c.Path);
        EXPECT_EQ(target.Kind, c.Kind) << c.Name;
        EXPECT_EQ(target.NtPath, std::u16string(c.NtPath)) << c.Name;
        EXPECT_EQ(target.HostPath, std::string(c.HostPath)) << c.Name;
        // The error is part of the result, and is 0 for the names that lead somewhere.
        EXPECT_EQ(target.Error, c.Error) << c.Name;
    }
}

} // namespace
