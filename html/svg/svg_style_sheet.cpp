/*
 * Reduces style sheet text to a map from a simple selector key to declaration text, and splits
 * such text into properties. ParseStyleSheet cuts out each rule and passes its selectors one at a
 * time to AddStyleRule, which appends to what the key already holds. Neither clears the map, so
 * several sheets add up in reading order. Precedence rests on that order, because
 * ParseDeclarations lets a later value overwrite an earlier one.
 */
#include "svg_style_sheet.h"

#include "svg_values.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

// Drops the flag in any letter case and keeps all other text; the rules store no priority for it.
std::string RemoveImportant(std::string_view body) {
    std::string out;
    size_t i = 0;
    while (i < body.size()) {
        if (body[i] == '!' && i + 10 <= body.size() && SameTextAscii(body.substr(i, 10), "!important")) {
            i += 10;
            continue;
        }
        out += body[i++];
    }
    return out;
}

// The position after the block that opens at open, braces nested; npos when it is not closed.
size_t SkipBlock(std::string_view text, size_t open) {
    // The scan starts on the opening brace itself, so depth is 1 before a closing brace can be
    // met: "{a{}b}" returns 6.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{')
            ++depth;
        else if (text[i] == '}' && --depth == 0)
            return i + 1;
    }
    return std::string_view::npos;
}

} // namespace

// Only the part after the last space forms the key, and parts with ":" or "[" are dropped. "g
// .Big" is stored as "big", "Rect.Big" as "@rect.big" and "#Id" as "#Id", since ids keep their
// case.
void AddStyleRule(std::string_view selector, std::string_view body, TZendraSvgSheetRules &rules) {
    size_t space = selector.rfind(' ');
    std::string_view last = space == std::string_view::npos ? selector : selector.substr(space + 1);
    if (last.empty() || last.find(':') != std::string_view::npos || last.find('[') != std::string_view::npos)
        return;
    std::string key;
    if (last[0] == '#' && last.size() > 1)
        key = std::string(last);
    else if (last[0] == '.' && last.size() > 1)
        key = AsciiLowerCase(last.substr(1));
    else if (last[0] == '.' || last[0] == '#')
        return;
    else if (last.find('.', 1) != std::string_view::npos || IsAsciiAlpha(last[0]))
        key = AsciiLowerCase(last).insert(0, 1, '@');
    else
        return;
    // A repeated key joins the bodies: "fill:red" then "fill:blue" becomes "fill:red;fill:blue",
    // which later parses to blue.
    auto [entry, added] = rules.try_emplace(key, body);
    if (!added) {
        entry->second += ';';
        entry->second += body;
    }
}

void ParseStyleSheet(std::string_view text, TZendraSvgSheetRules &rules) {
    size_t i = 0;
    while (i < text.size()) {
        // Without the cast, bytes above 127 would be negative where char is signed and be skipped
        // as spaces.
        if (static_cast<unsigned char>(text[i]) < 33) {
            ++i;
            continue;
        }
        if (text.substr(i, 2) == "/*") {
            size_t close = text.find("*/", i + 2);
            if (close == std::string_view::npos)
                return;
            i = close + 2;
            continue;
        }
        size_t open = text.find('{', i);
        if (open == std::string_view::npos)
            return;
        std::string_view selectors = text.substr(i, open - i);
        // A semicolon before the brace ends an at-rule, and reading resumes right after it.
        // Otherwise its whole block is skipped, with the rules nested in it.
        if (selectors[0] == '@') {
            size_t semicolon = selectors.find(';');
            if (semicolon != std::string_view::npos) {
                i += semicolon + 1;
                continue;
            }
            i = SkipBlock(text, open);
            if (i == std::string_view::npos)
                return;
            continue;
        }
        size_t close = text.find('}', open + 1);
        if (close == std::string_view::npos)
            return;
        std::string body(SvgTrim(RemoveImportant(text.substr(open + 1, close - open - 1))));
        i = close + 1;
        if (body.empty())
            continue;
        std::string_view list = SvgTrim(selectors);
        size_t start = 0;
        // The last item has no comma, so comma becomes the list's size and start then passes it,
        // ending the loop.
        while (start <= list.size()) {
            size_t comma = std::min(list.find(',', start), list.size());
            std::string_view one = SvgTrim(list.substr(start, comma - start));
            if (!one.empty())
                AddStyleRule(one, body, rules);
            start = comma + 1;
        }
    }
}

// Splits at the first colon, so a value may hold more of them. Names are lower-cased, values keep
// their case, and pieces without a colon or name are skipped. Existing entries stay unless
// overwritten, so callers must pass the weaker declarations first.
void ParseDeclarations(std::string_view text, TZendraSvgDeclarations &declarations) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find(';', start), text.size());
        std::string_view part = text.substr(start, end - start);
        start = end + 1;
        size_t colon = part.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string name = AsciiLowerCase(SvgTrim(part.substr(0, colon)));
        if (name.empty())
            continue;
        declarations[name] = std::string(SvgTrim(part.substr(colon + 1)));
    }
}

} // namespace zendra
