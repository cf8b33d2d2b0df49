#include "cli_paths.h"

#include <climits>
#include <vector>

#include <windows.h>

bool CliUtf8ToUtf16(std::string_view text, std::u16string &out) {
    out.clear();
    if (text.empty())
        return true;
    if (text.size() > (size_t)INT_MAX)
        return false;
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), nullptr, 0);
    if (length <= 0)
        return false;
    out.resize((size_t)length);
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), out.data(), length) ==
           length;
}

std::string CliUtf16ToUtf8(std::u16string_view text) {
    // An unpaired surrogate becomes U+FFFD, as the system's conversion without
    // WC_ERR_INVALID_CHARS makes it; the conversion then sees only whole characters.
    std::u16string whole(text);
    for (size_t i = 0; i < whole.size(); ++i) {
        bool high = whole[i] >= 0xD800 && whole[i] <= 0xDBFF;
        bool low = whole[i] >= 0xDC00 && whole[i] <= 0xDFFF;
        if (high && i + 1 < whole.size() && whole[i + 1] >= 0xDC00 && whole[i + 1] <= 0xDFFF)
            ++i;
        else if (high || low)
            whole[i] = 0xFFFD;
    }
    std::string out;
    if (whole.empty() || whole.size() > (size_t)INT_MAX / 3)
        return out;
    int length = WideCharToMultiByte(CP_UTF8, 0, whole.data(), (int)whole.size(), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return out;
    out.resize((size_t)length);
    if (WideCharToMultiByte(CP_UTF8, 0, whole.data(), (int)whole.size(), out.data(), length, nullptr, nullptr) !=
        length)
        out.clear();
    return out;
}

namespace {

bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool IsDriveLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

bool HasDrive(std::u16string_view path) {
    return path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == u':';
}

std::u16string Join(std::u16string_view root, const std::vector<std::u16string> &segments) {
    std::u16string path(root);
    if (segments.empty())
        path += u'\\';
    for (const std::u16string &segment : segments) {
        path += u'\\';
        path += segment;
    }
    return path;
}

// Appends the segments of text to a stack, dropping empty and "." ones. ".." takes the folder
// above the one the segments name, which for a host path is the folder above the one its links
// lead to, as on Linux: the resolver gives that folder's final path.
void PushSegments(std::u16string_view text, std::u16string_view root, std::vector<std::u16string> &segments,
                  const CliFolderResolver *resolve) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::u16string_view segment = text.substr(start, end - start);
        if (segment == u"..") {
            std::u16string final;
            if (resolve != nullptr && !segments.empty() && (*resolve)(Join(root, segments), final) &&
                CliSamePath(final.substr(0, 2), root)) {
                segments.clear();
                PushSegments(std::u16string_view(final).substr(2), root, segments, nullptr);
            }
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != u".") {
            segments.emplace_back(segment);
        }
        start = end + 1;
    }
}

} // namespace

CliPathResult CliToWindowsPath(std::string_view word, std::u16string_view currentFolder, std::u16string &path,
                               const CliFolderResolver *resolveHostFolder) {
    std::u16string given;
    if (!CliUtf8ToUtf16(word, given))
        return CLI_PATH_BAD_UTF8;

    std::u16string_view rest = given;
    std::u16string root;
    std::vector<std::u16string> segments;
    // Linux paths name host files and follow Linux's rule for ".."; Windows paths keep Windows's.
    const CliFolderResolver *resolve = nullptr;
    if (given.size() >= 2 && given[0] == u'\\' && given[1] == u'\\') {
        // UNC and device paths go to the library as they are.
        path = given;
        return path.size() > CLI_MAX_PATH_CHARS ? CLI_PATH_TOO_LONG : CLI_PATH_OK;
    }
    if (!given.empty() && given[0] == u'/') {
        if (given.find(u'\\') != std::u16string::npos)
            return CLI_PATH_BACKSLASH;
        root = u"C:";
        resolve = resolveHostFolder;
    } else if (HasDrive(given)) {
        root = given.substr(0, 2);
        rest = rest.substr(2);
    } else {
        // A relative Linux path names a file whose name may hold a backslash, which no Windows
        // path can carry: it is refused, not split at the backslash.
        if (!given.empty() && given[0] != u'\\' && given.find(u'\\') != std::u16string::npos)
            return CLI_PATH_BACKSLASH;
        if (!HasDrive(currentFolder))
            return CLI_PATH_NO_FOLDER;
        root = currentFolder.substr(0, 2);
        if (given.empty() || !IsSeparator(given[0])) {
            PushSegments(currentFolder.substr(2), root, segments, nullptr);
            if (CliSamePath(root, u"C:"))
                resolve = resolveHostFolder;
        }
    }
    PushSegments(rest, root, segments, resolve);

    path = Join(root, segments);
    return path.size() > CLI_MAX_PATH_CHARS ? CLI_PATH_TOO_LONG : CLI_PATH_OK;
}

bool CliSamePath(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    size_t start = 0;
    if (HasDrive(a) && HasDrive(b)) {
        if ((a[0] | 0x20) != (b[0] | 0x20))
            return false;
        start = 2;
    }
    return a.substr(start) == b.substr(start);
}
