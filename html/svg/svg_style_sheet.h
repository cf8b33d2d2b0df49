// The small style sheet of SVG style elements: simple selectors only (a tag, a class, a tag with
// a class, an id; of a descendant selector only the last compound counts), kept as a map from
// rule key to declaration text, and the declaration list parser.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace zendra {

// Keys: "#id" as written, "class" lower-cased, "@tag" or "@tag.class" lower-cased.
using TZendraSvgSheetRules = std::unordered_map<std::string, std::string>;
using TZendraSvgDeclarations = std::unordered_map<std::string, std::string>;

// Adds the rules of the sheet text; a cut-off sheet stops at its last complete rule.
void ParseStyleSheet(std::string_view text, TZendraSvgSheetRules &rules);
// Later bodies for the same key are appended, so that they win.
void AddStyleRule(std::string_view selector, std::string_view body, TZendraSvgSheetRules &rules);
// "name: value; ...": names lower-cased, later declarations replace earlier ones.
void ParseDeclarations(std::string_view text, TZendraSvgDeclarations &declarations);

} // namespace zendra
