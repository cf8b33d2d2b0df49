/*
 * Sorts Win32 path strings into host file paths and kernel namespace names, and converts text
 * between UTF-16 and UTF-8. ClassifyPath looks at the prefix first, then at a drive letter, and
 * hands the rest to a helper that builds the PathTarget. Drive C is the host's root directory,
 * while other drives and device names go to the kernel namespace. A refused path comes back as a
 * target carrying only an error code; the last error is not set here.
 */
#include "paths.h"

#include "winerror.h"

namespace tvwin32 {
namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

PathTarget Invalid(DWORD error)
{
    PathTarget target;
    target.Error = error;
    return target;
}

// Backslashes become slashes before the conversion, so "\dir\a.txt" gives "/dir/a.txt". An
// unpaired surrogate has no UTF-8 form and makes the name invalid.
PathTarget Host(std::u16string_view path)
{
    std::u16string unix(path);
    for (char16_t &c : unix)
        if (c == u'\\')
            c = u'/';
    PathTarget target;
    if (!Utf16ToUtf8(unix, target.HostPath))
        return Invalid(ERROR_INVALID_NAME);
    target.Kind = PathKind::Host;
    return target;
}

PathTarget Kernel(std::u16string_view rest)
{
    PathTarget target;
    target.Kind = PathKind::Kernel;
    target.NtPath = u"\\??\\";
    target.NtPath += rest;
    return target;
}

// "X:..." with the prefix already removed.
PathTarget DrivePath(std::u16string_view path)
{
    if (path.size() > 2 && !IsSeparator(path[2]))
        return Invalid(ERROR_INVALID_NAME); // "C:relative" needs a per-drive folder nobody keeps
    // Dropping the two characters "C:" leaves a path from the host's root: "C:\a\b" becomes
    // "/a/b", and a bare "C:" becomes "/".
    if (path[0] == u'C' || path[0] == u'c')
        return Host(path.size() > 2 ? path.substr(2) : std::u16string_view(u"/"));
    std::u16string kernel(path);
    // Clearing bit 0x20 turns 'd' (0x64) into 'D' (0x44). ClassifyPath has checked that this is an
    // ASCII letter, the only case where the trick holds.
    kernel[0] = (char16_t)(kernel[0] & ~0x20); // drive letters are upper case in the namespace
    return Kernel(kernel);
}

} // namespace

PathTarget ClassifyPath(LPCWSTR path)
{
    if (!path)
        return Invalid(ERROR_INVALID_PARAMETER);
    std::u16string_view text(path);
    if (text.empty())
        return Invalid(ERROR_PATH_NOT_FOUND);
    // This test comes before the drive check, so "\\.\C:" names the kernel's device and not the
    // host's root.
    if (StartsWith(text, u"\\\\.\\")) {
        if (text.size() == 4)
            return Invalid(ERROR_INVALID_NAME);
        return Kernel(text.substr(4));
    }
    // Must be tested before the plain "\\" case, which would otherwise take "\\?\" for a network
    // path.
    bool prefixed = StartsWith(text, u"\\\\?\\") || StartsWith(text, u"\\??\\");
    if (prefixed)
        text.remove_prefix(4);
    else if (StartsWith(text, u"\\\\"))
        return Invalid(ERROR_BAD_NETPATH);
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == u':')
        return DrivePath(text);
    if (prefixed)
        return text.empty() ? Invalid(ERROR_INVALID_NAME) : Kernel(text); // "\\?\Volume{...}"
    return Host(text);
}

bool Utf16ToUtf8(std::u16string_view text, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The increment consumes the second half, so the loop does not meet it alone.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return true;
}

// Strict decoding; on false, out may hold the characters decoded before the bad one.
bool Utf8ToUtf16(std::string_view text, std::u16string &out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char b = (unsigned char)text[i];
        // The lead byte's high bits give the number of continuation bytes; 4 marks a byte that
        // cannot start a character.
        size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= text.size())
            return false;
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char n = (unsigned char)text[i + k];
            if ((n & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (n & 0x3F);
        }
        static constexpr char32_t Minimum[] = {0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, such as C0 80 for zero, as well as surrogates and values above
        // the Unicode range.
        if (c < Minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (c >= 0x10000) {
            out += (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            out += (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += (char16_t)c;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace tvwin32
