// How the host splits text for line breaking: words, runs of blanks and tabs, and every line
// feed, carriage return and form feed on its own; each CJK ideograph is a word of its own, and
// Hangul stays together only while it joins into syllables.
#pragma once

#include <string_view>

#include "zendra_container.h"

namespace zendra {

void SplitTextPieces(std::string_view text, TZendraSplitCallback callback, void *context);

} // namespace zendra
