#include "text.h"

#include <ntddk.h>

namespace tvhost {
namespace {

void Append(std::string &out, char32_t c) {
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

bool Convert(const std::u16string &text, std::string *out, bool lenient) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (!lenient)
                return false;
            c = '?';
        }
        Append(*out, c);
    }
    return true;
}

} // namespace

bool ToUtf8(const std::u16string &text, std::string *out) {
    return Convert(text, out, false);
}

std::string Printable(const std::u16string &text) {
    std::string out;
    Convert(text, &out, true);
    return out;
}

std::u16string Upper(const std::u16string &text) {
    std::u16string out = text;
    for (char16_t &c : out)
        c = (char16_t)RtlUpcaseUnicodeChar((WCHAR)c);
    return out;
}

} // namespace tvhost
