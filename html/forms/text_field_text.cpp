/*
 * Steps through UTF-8 text by byte offset and cleans up attribute and field text, without keeping
 * state. Counting and cutting both walk with Utf8NextCharPos, so they agree with each other even
 * on malformed text. Stepping back goes by continuation bytes instead, so on malformed text it
 * need not retrace the forward steps. Nothing here validates the encoding.
 */
#include "text_field_text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zendra {

int32_t Utf8NextCharPos(std::string_view text, int32_t pos) {
    const int32_t length = static_cast<int32_t>(text.size());
    if (pos < 0)
        return 0;
    if (pos >= length)
        return length;
    const auto lead = static_cast<unsigned char>(text[static_cast<size_t>(pos)]);
    // A stray continuation byte, 0x80 to 0xBF, falls under the second test and is stepped over as
    // two bytes.
    const int32_t size = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return pos + size < length ? pos + size : length;
}

int32_t Utf8PrevCharPos(std::string_view text, int32_t pos) {
    // In "aé", stepping back from 3 lands on the continuation byte at 2 and then on the lead byte
    // at 1.
    int32_t p = std::min(pos, static_cast<int32_t>(text.size())) - 1;
    while (p > 0 && (static_cast<unsigned char>(text[static_cast<size_t>(p)]) & 0xC0) == 0x80)
        --p;
    return p > 0 ? p : 0;
}

int32_t Utf8CharCount(std::string_view text) {
    int32_t count = 0;
    for (int32_t pos = 0; pos < static_cast<int32_t>(text.size()); pos = Utf8NextCharPos(text, pos))
        ++count;
    return count;
}

std::string Utf8Prefix(std::string_view text, int32_t count) {
    int32_t pos = 0;
    for (int32_t i = 0; i < count && pos < static_cast<int32_t>(text.size()); ++i)
        pos = Utf8NextCharPos(text, pos);
    return std::string(text.substr(0, static_cast<size_t>(pos)));
}

bool IsWordSeparator(std::string_view text, int32_t pos) {
    if (pos < 0 || pos >= static_cast<int32_t>(text.size()))
        return true;
    const auto c = static_cast<unsigned char>(text[static_cast<size_t>(pos)]);
    // Zero must be caught by the first test, since strchr would find it as the list's terminator.
    // Bytes from 0x80 up count as parts of words.
    return c <= 0x20 || (c < 0x80 && std::strchr("!\"'(),./:;?", c) != nullptr);
}

std::string NormalizeLineBreaks(std::string_view text, bool multiLine, std::string_view replacement) {
    const bool hasCr = text.find('\r') != std::string_view::npos;
    if (!hasCr && (multiLine || text.find('\n') == std::string_view::npos))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            // Skips the LF of a CR LF pair, so that it yields one break and not two.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            c = '\n';
        }
        if (c == '\n' && !multiLine)
            out += replacement;
        else
            out += c;
    }
    return out;
}

int32_t ParseSizeAttribute(std::string_view text, int32_t def) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing text as in "40px", an empty string and a number too large for int32_t all give the
    // default; "5000" parses and is cut to 1000.
    if (error != std::errc() || end != text.data() + text.size() || value <= 0)
        return def;
    return value > 1000 ? 1000 : value;
}

} // namespace zendra
