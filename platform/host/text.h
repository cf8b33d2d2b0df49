// Text conversions the machine needs for names it logs and paths it opens.
#pragma once

#include <string>

namespace tvhost {

// For log lines: unpaired surrogates become '?'.
std::string Printable(const std::u16string &text);
// Upper-cases as the kernel compares names.
std::u16string Upper(const std::u16string &text);

} // namespace tvhost
