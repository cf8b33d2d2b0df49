/*
 * Supplies the default state and reads the font shorthand into an existing one. The shorthand is
 * taken word by word: style and weight words change their fields at once, and the first size word
 * ends the scan, leaving the rest as the family. Fields that no word sets keep the values they
 * came with.
 */
#include "svg_state.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zendra_strings.h"

namespace zendra {

TZendraSvgState SvgInitialState() {
    return TZendraSvgState{};
}

namespace {

// The clamp keeps the value inside the int32_t range, outside which the cast would be undefined.
int32_t RoundWeight(float value) {
    return static_cast<int32_t>(std::nearbyint(std::clamp(value, -1e9f, 1e9f)));
}

bool ContainsAny(std::string_view word, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (word.find(part) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace

void ParseFontShorthand(std::string_view text, TZendraSvgState &state) {
    size_t i = 0;
    while (i <= text.size()) {
        size_t end = std::min(text.find(' ', i), text.size());
        std::string_view word = text.substr(i, end - i);
        size_t next = end + 1;
        i = next;
        if (word.empty())
            continue;
        bool size = false;
        if (word == "italic" || word == "oblique")
            state.Italic = true;
        else if (word == "bold" || word == "bolder")
            state.FontWeight = 700;
        else if (word == "lighter")
            state.FontWeight = 300;
        else if (word == "normal") {
            state.Italic = false;
            state.FontWeight = 400;
        } else if (IsAsciiDigit(word[0])) {
            // A bare number is a weight, a unit or slash makes it a size: "600" against "12px" or
            // "12/1.5".
            if (!ContainsAny(word, {"px", "pt", "em", "/"}))
                state.FontWeight = RoundWeight(ParseSvgNumber(word));
            else
                size = true;
        } else if (ContainsAny(word, {"px", "pt", "em"}))
            size = true;
        if (!size)
            continue;
        state.FontSize = ParseFontSizeValue(word.substr(0, word.find('/')), state.FontSize);
        // After a size that ends the text, next is one past its length, and substr would throw.
        if (next < text.size()) {
            std::string family = FirstFontFamily(SvgTrim(text.substr(next)));
            if (!family.empty())
                state.FontFamily = family;
        }
        return;
    }
}

} // namespace zendra
