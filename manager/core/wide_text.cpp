/*
 * Converts between UTF-8 and UTF-16 through the platform_text helpers. Wide tries the whole text
 * in one call and goes through it piece by piece only when that fails.
 */
#include "wide_text.h"

#include "platform_text/utf.h"

namespace mgr {

std::u16string Wide(const std::string &text) {
    std::u16string out;
    if (tvplatform::Utf8ToUtf16(text, out))
        return out;
    // Decode what is valid, one character at a time.
    out.clear();
    // A piece that fails costs one byte and one U+FFFD, then decoding resumes at the next byte: 41
    // E2 42 becomes "A", U+FFFD, "B".
    for (size_t i = 0; i < text.size();) {
        size_t length = 1;
        unsigned char lead = (unsigned char)text[i];
        if (lead >= 0xF0)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        std::u16string piece;
        if (i + length <= text.size() && tvplatform::Utf8ToUtf16(std::string_view(text).substr(i, length), piece)) {
            out += piece;
            i += length;
        } else {
            out += u'\uFFFD';
            ++i;
        }
    }
    return out;
}

std::string Narrow(const std::u16string &text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

// A null pointer gives an empty string.
std::string Narrow(const char16_t *text) {
    return text ? Narrow(std::u16string(text)) : std::string();
}

} // namespace mgr
