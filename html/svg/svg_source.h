// The text of an SVG file before it is parsed: the internal DOCTYPE subset's entities expanded
// into the text after the DOCTYPE, then the DOCTYPE itself removed.
#pragma once

#include <string>
#include <string_view>

namespace zendra {

// Characters that all entity replacements of one text may insert together.
inline constexpr long kSvgEntityBudget = 1048576;

// The text with the first "<!DOCTYPE" (through its '>', a bracketed subset skipped) deleted and
// the subset's quoted general entities expanded after it, each in declaration order over the text
// the earlier ones produced. A replacement that would exceed the budget is not made and ends all
// expansion. Text without a DOCTYPE comes back unchanged.
std::string PrepareSvgSource(std::string_view text);

} // namespace zendra
