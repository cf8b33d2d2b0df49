/*
 * Sorts a Win32 path into a kernel name, a host file or an error. ClassifyPath looks at the prefix
 * first, then at a drive letter, and hands the rest to a helper that fills in one PathTarget. The
 * order matters: the device and verbatim prefixes also begin with two backslashes, so they must be
 * tested before network paths are refused.
 */
#include "kernel32/paths.h"

#include "platform_text/utf.h"
#include "winerror.h"

namespace tvwin32 {
namespace {

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

PathTarget Invalid(DWORD error) {
    PathTarget target;
    target.Error = error;
    return target;
}

// Turns backslashes into slashes; text that cannot be converted to UTF-8 gives ERROR_INVALID_NAME.
PathTarget Host(std::u16string_view path) {
    std::u16string unix(path);
    for (char16_t &c : unix)
        if (c == u'\\')
            c = u'/';
    PathTarget target;
    if (!tvplatform::Utf16ToUtf8(unix, target.HostPath))
        return Invalid(ERROR_INVALID_NAME);
    target.Kind = PathKind::Host;
    return target;
}

PathTarget Kernel(std::u16string_view rest) {
    PathTarget target;
    target.Kind = PathKind::Kernel;
    target.NtPath = u"\\??\\";
    target.NtPath += rest;
    return target;
}

// "X:..." with the prefix already removed.
PathTarget DrivePath(std::u16string_view path) {
    if (path.size() > 2 && !IsSeparator(path[2]))
        return Invalid(ERROR_INVALID_NAME); // "C:relative" needs a per-drive folder nobody keeps
    // Drive C is the host's root: "C:\tmp\a" becomes "/tmp/a", and a bare "C:" becomes "/".
    if (path[0] == u'C' || path[0] == u'c')
        return Host(path.size() > 2 ? path.substr(2) : std::u16string_view(u"/"));
    std::u16string kernel(path);
    // Clearing bit 0x20 turns 'd' (0x64) into 'D' (0x44); this relies on ClassifyPath having
    // checked for a letter.
    kernel[0] = (char16_t)(kernel[0] & ~0x20); // drive letters are upper case in the namespace
    return Kernel(kernel);
}

} // namespace

PathTarget ClassifyPath(LPCWSTR path) {
    if (!path)
        return Invalid(ERROR_INVALID_PARAMETER);
    std::u16string_view text(path);
    if (text.empty())
        return Invalid(ERROR_PATH_NOT_FOUND);
    if (StartsWith(text, u"\\\\.\\")) {
        if (text.size() == 4)
            return Invalid(ERROR_INVALID_NAME);
        return Kernel(text.substr(4));
    }
    bool prefixed = StartsWith(text, u"\\\\?\\") || StartsWith(text, u"\\??\\");
    if (prefixed)
        text.remove_prefix(4);
    else if (StartsWith(text, u"\\\\"))
        return Invalid(ERROR_BAD_NETPATH);
    if (text.size() >= 2 && IsLetter(text[0]) && text[1] == u':')
        return DrivePath(text);
    // Only a prefixed path without a drive letter goes to the kernel here.
    if (prefixed)
        return text.empty() ? Invalid(ERROR_INVALID_NAME) : Kernel(text); // "\\?\Volume{...}"
    return Host(text);
}

} // namespace tvwin32
