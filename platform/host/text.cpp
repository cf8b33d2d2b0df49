/*
 * Turns UTF-16 names into UTF-8 and folds their case one code unit at a time, so folding keeps the
 * length.
 */
#include "text.h"

#include <ntddk.h>

#include "platform_text/utf.h"

namespace tvhost {
std::string Printable(const std::u16string &text) {
    std::string out;
    tvplatform::Utf16ToUtf8(text, out, '?');
    return out;
}

std::u16string Upper(const std::u16string &text) {
    std::u16string out = text;
    for (char16_t &c : out)
        c = (char16_t)RtlUpcaseUnicodeChar((WCHAR)c);
    return out;
}

} // namespace tvhost
