// A compact text form of token lists for the test tables, e.g. "ident:a ws num:5/i '.'":
// ident, func (flat function start), at, hash (with "/id" for an id hash), str, badstr, url,
// badurl, num/pct/dim (value, "/i" integer or "/n" number, then the unit), ws, cdo, cdc,
// delimiters in quotes, and grouped functions and blocks with their children in brackets.
#pragma once

#include <cstdio>
#include <string>

#include "css_token.h"

namespace csstest {

inline std::string DescribeTokens(const zendra::TZendraCssTokenList &list);

inline std::string Enclosed(char open, const std::string &inner, char close) {
    std::string out(1, open);
    out += inner;
    out += close;
    return out;
}

inline std::string DescribeToken(const zendra::TZendraCssToken &t) {
    using namespace zendra;
    auto number = [&](const char *kind) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%s:%g/%c", kind, double(t.Value), t.NumberType ? 'n' : 'i');
        return std::string(buffer);
    };
    switch (t.Kind) {
    case ctkIdent:
        return "ident:" + t.Text;
    case ctkFunctionName:
        return "func:" + t.Text;
    case ctkAtKeyword:
        return "at:" + t.Text;
    case ctkHash:
        return "hash:" + t.Text + (t.IsIdHash ? "/id" : "");
    case ctkString:
        return "str:" + t.Text;
    case ctkBadString:
        return "badstr";
    case ctkUrl:
        return "url:" + t.Text;
    case ctkBadUrl:
        return "badurl";
    case ctkNumber:
        return number("num");
    case ctkPercentage:
        return number("pct");
    case ctkDimension:
        return number("dim") + t.Text;
    case ctkWhitespace:
        return "ws";
    case ctkCdo:
        return "cdo";
    case ctkCdc:
        return "cdc";
    case ctkFunction:
        return t.Text + Enclosed('(', DescribeTokens(t.Children), ')');
    case ctkParenBlock:
        return Enclosed('(', DescribeTokens(t.Children), ')');
    case ctkBracketBlock:
        return Enclosed('[', DescribeTokens(t.Children), ']');
    case ctkBraceBlock:
        return Enclosed('{', DescribeTokens(t.Children), '}');
    default:
        return Enclosed('\'', std::string(1, char(t.Kind)), '\'');
    }
}

inline std::string DescribeTokens(const zendra::TZendraCssTokenList &list) {
    std::string out;
    for (const auto &t : list) {
        if (!out.empty())
            out += ' ';
        out += DescribeToken(t);
    }
    return out;
}

} // namespace csstest
