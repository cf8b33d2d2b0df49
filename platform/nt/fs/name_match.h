// Wildcard matching of names as file systems do it ('*', '?' and the DOS forms '<', '>',
// '"'), and the upper-casing they compare with. Private to fs/.
#pragma once

#include <string>
#include <string_view>

namespace tvnt::fs {

std::u16string Upcase(std::u16string_view s);
// Both sides as given: callers upper-case them first to ignore case.
bool NameMatches(std::u16string_view expression, std::u16string_view name);
// Orders names as a directory lists them: by their upper-case form, then as given.
bool NameLess(std::u16string_view a, std::u16string_view b);

} // namespace tvnt::fs
