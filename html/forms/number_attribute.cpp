/*
 * Reads non-negative numbers from attribute text, with a default for text that holds none.
 */
#include "number_attribute.h"

#include <charconv>
#include <cmath>
#include <string>

#include "zendra_element.h"

namespace zendra {

bool ParseAttributeNumber(std::string_view text, float &value) {
    constexpr std::string_view kBlanks = " \n\r\t\f";
    const size_t begin = text.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos)
        return false;
    text.remove_prefix(begin);
    // A sign or a letter in front leaves an empty run, and with no such character npos takes the
    // whole text.
    const size_t run = text.find_first_not_of("0123456789.");
    text = text.substr(0, run);
    if (text.empty())
        return false;
    double number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // "1.2.3" is one run, but parsing stops after "1.2", so the end check rejects it.
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    // A 1 with 39 zeros fits a double but becomes infinite as a float; value is written only after
    // this check.
    const float single = static_cast<float>(number);
    if (!std::isfinite(single)) // a long digit run: no geometry may come of it
        return false;
    value = single;
    return true;
}

float ReadNumberAttribute(const TZendraElement &element, std::string_view name, float def, bool &read) {
    float value = 0;
    read = ParseAttributeNumber(element.GetAttribute(name, {}), value);
    return read ? value : def;
}

float ReadNumberAttribute(const TZendraElement &element, std::string_view name, float def) {
    bool read = false;
    return ReadNumberAttribute(element, name, def, read);
}

} // namespace zendra
