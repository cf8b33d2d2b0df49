// 8.3 short names, generated as a directory's listing is read: names that are valid 8.3
// names already (ignoring case) have none; the others get BASE~N.EXT, numbered in the
// directory's listing order so that the same contents always give the same names.
// Private to fs/.
#pragma once

#include <string>
#include <vector>

namespace tvnt::fs {

bool IsShortName(std::u16string_view name);

// names in listing order (NameLess); the result has one entry per name, empty where the
// name needs no short form.
std::vector<std::u16string> AssignShortNames(const std::vector<std::u16string> &names);

} // namespace tvnt::fs
