// The manager keeps its texts in UTF-8; the engine's library speaks UTF-16.
#pragma once

#include <string>

namespace mgr {

// Invalid UTF-8 becomes U+FFFD, so that a path never silently names another file.
std::u16string Wide(const std::string &text);
// An unpaired surrogate becomes "?".
std::string Narrow(const std::u16string &text);
std::string Narrow(const char16_t *text);

} // namespace mgr
