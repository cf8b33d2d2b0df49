// Paths from the command line to the library's Win32 form. The host's root is drive C:, so
// a Linux path /home/me/disk.img names C:\home\me\disk.img; Windows paths are taken as
// given, relative ones against the current folder. In Windows paths "." and ".." are resolved
// by name, as the Win32 path functions do; in Linux paths ".." leaves the folder a link leads
// to, as Linux does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A path of the library, without its terminator.
constexpr size_t CLI_MAX_PATH_CHARS = 259;

enum CliPathResult {
    CLI_PATH_OK,
    CLI_PATH_BAD_UTF8,
    CLI_PATH_TOO_LONG,
    CLI_PATH_BACKSLASH, // a Linux path with a backslash would name another file here
    CLI_PATH_NO_FOLDER, // a relative path without a drive-letter current folder
};

// Strict UTF-8 to UTF-16 through the system's conversion (MB_ERR_INVALID_CHARS): overlong
// forms, surrogates and bytes past U+10FFFF are refused.
bool CliUtf8ToUtf16(std::string_view text, std::u16string &out);
// UTF-16 to UTF-8 through the system's conversion; an unpaired surrogate becomes U+FFFD.
std::string CliUtf16ToUtf8(std::u16string_view text);

// Gives the final Win32 path ("C:\\...", every link resolved) of an existing host folder; false
// when the folder cannot be opened.
using CliFolderResolver = std::function<bool(const std::u16string &folder, std::u16string &final)>;

// The Win32 form of a command-line path; currentFolder is the Win32 current folder. Without a
// resolver, ".." in a Linux path is resolved by name too.
CliPathResult CliToWindowsPath(std::string_view word, std::u16string_view currentFolder, std::u16string &path,
                               const CliFolderResolver *resolveHostFolder = nullptr);

// Whether two Win32 paths name the same file. The host's file system tells names apart by
// letter case, so only the drive letter is compared without regard to it.
bool CliSamePath(std::u16string_view a, std::u16string_view b);
