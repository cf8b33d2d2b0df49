// The value of a CSS number's text as a 32-bit float, with bounded work and range: at most 18
// significant digits, magnitudes capped at 1e30, decimal exponents below -60 flushed to 0.
#pragma once

#include <string_view>

namespace zendra {

// text: optional sign, digits, optional "." and digits, optional "e"/"E", sign and digits.
float ParseCssNumberText(std::string_view text);

} // namespace zendra
