// Helpers for the declared-style tests: a declaration block parsed into a style, and a stored
// value described as text so that table rows can name what they expect.
#pragma once

#include <string>
#include <string_view>

#include "css_style.h"
#include "css_value_test_support.h"
#include "dom_startup.h"
#include "string_id.h"

namespace zendra {

inline std::string DescribeColor(const TZendraWebColor &c) {
    return c.CurrentColor ? "current" : c.ToHex();
}

// "-" for nothing stored; "inherit"; "kw N"; a length; "num N"; a colour; "'text'"; lists in
// brackets; "tokens <text>" with "var" or "deferred" marks.
inline std::string DescribeValue(const TZendraPropertyValue &v) {
    auto join = [](const auto &list, const auto &describe) {
        std::string out = "[";
        for (size_t i = 0; i < list.size(); ++i) {
            if (i != 0)
                out += ' ';
            out += describe(list[i]);
        }
        return out + "]";
    };
    char number[32];
    switch (v.Kind) {
    case pkEmpty:
        return "-";
    case pkInherit:
        return "inherit";
    case pkKeyword:
        return "kw " + std::to_string(v.Keyword);
    case pkIntList:
        return join(v.IntList(), [](int32_t k) { return std::to_string(k); });
    case pkLength:
        return DescribeLength(v.Length);
    case pkLengthList:
        return join(v.LengthList(), DescribeLength);
    case pkNumber:
        std::snprintf(number, sizeof number, "num %.9g", v.Number);
        return number;
    case pkColor:
        return DescribeColor(v.Color);
    case pkString:
        return "'" + v.Text + "'";
    case pkStringList:
        return join(v.StringList(), [](const std::string &s) { return "'" + s + "'"; });
    case pkSizeList:
        return join(v.SizeList(),
                    [](const TZendraCssSize &s) { return DescribeLength(s.Width) + "/" + DescribeLength(s.Height); });
    case pkTokenList:
        return std::string("tokens") + (v.HasVar ? " var" : "") + (v.Deferred ? " deferred" : "") + " " +
               TokensToText(v.Tokens(), 0, -1, true);
    }
    return "?";
}

inline std::string Stored(const TZendraStyle &style, std::string_view property) {
    const TZendraPropertyValue &v = style.GetProperty(StringToId(property));
    return DescribeValue(v) + (v.Important ? " !" : "");
}

inline TZendraStyle Declared(std::string_view declarations, const std::string &baseUrl = "") {
    ZendraDomStartup();
    TZendraStyle style;
    style.ParseDeclarations(declarations, baseUrl);
    return style;
}

} // namespace zendra
