// UTF-8 and UTF-16, as the platform layer converts them between Windows' strings and
// Linux's: every sequence checked, nothing passed on that does not convert back.
#pragma once

#include <string>
#include <string_view>

namespace tvplatform {

// False on an unpaired surrogate, unless substitute is given: then it takes its place.
bool Utf16ToUtf8(std::u16string_view text, std::string &out, char substitute = 0);
// False on a sequence that is cut, overlong, beyond U+10FFFF or a surrogate.
bool Utf8ToUtf16(std::string_view text, std::u16string &out);

} // namespace tvplatform
