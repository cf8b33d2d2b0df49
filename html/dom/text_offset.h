// The character position under an x offset in a text as the host measures it, which text
// selection uses.
#pragma once

#include <cstddef>
#include <string_view>

namespace zendra {

class TZendraContainer;

// The byte length of the prefix, ending on a character boundary, whose width is closest to x.
size_t CharIndexAtX(TZendraContainer &container, std::string_view text, void *font, float x);

} // namespace zendra
