// Numbers in the attributes of progress bars, meters and range sliders: the leading run of digits
// and full stops of the trimmed text, so that "50%" reads 50, "1e3" reads 1 and "-1" reads as no
// number. A run that does not parse, or whose value is too large to hold, is no number either.
#pragma once

#include <string_view>

namespace zendra {

class TZendraElement;

// The number, or def with read false.
float ReadNumberAttribute(const TZendraElement &element, std::string_view name, float def, bool &read);
float ReadNumberAttribute(const TZendraElement &element, std::string_view name, float def);
// The same reading of a text.
bool ParseAttributeNumber(std::string_view text, float &value);

} // namespace zendra
