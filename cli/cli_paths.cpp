#include "cli_paths.h"

#include <vector>

bool CliUtf8ToUtf16(std::string_view text, std::u16string &out) {
    out.clear();
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = (unsigned char)text[i];
        char32_t code;
        size_t length;
        if (lead < 0x80) {
            code = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            code = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            code = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            code = lead & 0x07;
            length = 4;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back((char16_t)(0xD800 + (code >> 10)));
            out.push_back((char16_t)(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back((char16_t)code);
        }
        i += length;
    }
    return true;
}

std::string CliUtf16ToUtf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out.push_back((char)code);
        } else if (code < 0x800) {
            out.push_back((char)(0xC0 | (code >> 6)));
            out.push_back((char)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back((char)(0xE0 | (code >> 12)));
            out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (code & 0x3F)));
        } else {
            out.push_back((char)(0xF0 | (code >> 18)));
            out.push_back((char)(0x80 | ((code >> 12) & 0x3F)));
            out.push_back((char)(0x80 | ((code >> 6) & 0x3F)));
            out.push_back((char)(0x80 | (code & 0x3F)));
        }
    }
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

// Appends the segments of text to a stack, dropping empty and "." ones and resolving "..".
void PushSegments(std::u16string_view text, std::vector<std::u16string_view> &segments) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = start;
        while (end < text.size() && !IsSeparator(text[end]))
            ++end;
        std::u16string_view segment = text.substr(start, end - start);
        if (segment == u"..") {
            if (!segments.empty())
                segments.pop_back();
        } else if (!segment.empty() && segment != u".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
}

} // namespace

CliPathResult CliToWindowsPath(std::string_view word, std::u16string_view currentFolder,
                               std::u16string &path) {
    std::u16string given;
    if (!CliUtf8ToUtf16(word, given))
        return CLI_PATH_BAD_UTF8;

    std::u16string_view rest = given;
    std::u16string root;
    std::vector<std::u16string_view> segments;
    if (given.size() >= 2 && given[0] == u'\\' && given[1] == u'\\') {
        // UNC and device paths go to the library as they are.
        path = given;
        return path.size() > CLI_MAX_PATH_CHARS ? CLI_PATH_TOO_LONG : CLI_PATH_OK;
    }
    if (!given.empty() && given[0] == u'/') {
        if (given.find(u'\\') != std::u16string::npos)
            return CLI_PATH_BACKSLASH;
        root = u"C:";
    } else if (HasDrive(given)) {
        root = given.substr(0, 2);
        rest = rest.substr(2);
    } else {
        if (!HasDrive(currentFolder))
            return CLI_PATH_NO_FOLDER;
        root = currentFolder.substr(0, 2);
        if (given.empty() || !IsSeparator(given[0]))
            PushSegments(currentFolder.substr(2), segments);
    }
    PushSegments(rest, segments);

    path = root;
    if (segments.empty())
        path += u'\\';
    for (std::u16string_view segment : segments) {
        path += u'\\';
        path += segment;
    }
    return path.size() > CLI_MAX_PATH_CHARS ? CLI_PATH_TOO_LONG : CLI_PATH_OK;
}

bool CliSamePath(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z')
            x = (char16_t)(x - u'a' + u'A');
        if (y >= u'a' && y <= u'z')
            y = (char16_t)(y - u'a' + u'A');
        if (x != y)
            return false;
    }
    return true;
}
