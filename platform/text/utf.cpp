/*
 * Converts strictly between UTF-16 and UTF-8, one code point at a time. Both directions clear the
 * output first and append as they go, so after a false return it holds the part converted before
 * the bad sequence.
 */
#include "platform_text/utf.h"

namespace tvplatform {
namespace {

// Picks the shortest form for c; U+20AC, for example, becomes E2 82 AC.
void AppendUtf8(std::string &out, char32_t c) {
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

} // namespace

bool Utf16ToUtf8(std::u16string_view text, std::string &out, char substitute) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200, or U+1F600; the increment consumes the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (substitute == 0)
                return false;
            // Going through unsigned char keeps a substitute of 0x80 or more from being
            // sign-extended.
            c = (unsigned char)substitute;
        }
        AppendUtf8(out, c);
    }
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string &out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char b = (unsigned char)text[i];
        // Counts the continuation bytes from the lead byte's high bits; 4 marks a byte that cannot
        // start a sequence.
        size_t extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : 4;
        if (extra == 4 || i + extra >= text.size())
            return false;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
        // continuation bytes.
        char32_t c = extra == 0 ? b : (b & (0x3F >> extra));
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char n = (unsigned char)text[i + k];
            if ((n & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (n & 0x3F);
        }
        static constexpr char32_t Minimum[] = {0, 0x80, 0x800, 0x10000};
        // Indexed by extra, so C0 80, which decodes to 0, fails against 0x80.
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

} // namespace tvplatform
