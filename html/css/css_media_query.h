// Media queries: media query lists (the prelude of @media and the media attribute of a sheet)
// parsed into a small tree and evaluated against the host's media features in three-valued logic
// (false, true, unknown). Unknown never matches. The features, their value conversions and the
// engine's own answers (a mouse that hovers with a fine pointer, no reduced motion, em as 16 px,
// viewport units as pixels) are fixed here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "css_token.h"

namespace zendra {

// Three-valued results.
constexpr uint8_t mrFalse = 0, mrTrue = 1, mrUnknown = 2;
uint8_t MediaNot(uint8_t a);
uint8_t MediaAnd(uint8_t a, uint8_t b);
uint8_t MediaOr(uint8_t a, uint8_t b);

// Comparison operators: <=, >=, the not-equal of the boolean form, and <, =, > as character codes.
enum : int32_t {
    mopLessEqual = 1,
    mopGreaterEqual = 2,
    mopNotEqual = 3,
    mopLess = '<',
    mopEqual = '=',
    mopGreater = '>'
};
// In double precision; <=, >=, = and not-equal treat values within 1e-5 as equal, < and > compare
// exactly.
bool CompareMediaValue(double a, int32_t op, double b);
int32_t FlipMediaOperator(int32_t op);

// The host's description of the output medium.
struct TZendraMediaFeatures {
    uint8_t MediaType = 0; // 1 all, 2 print, 3 screen
    float Width = 0, Height = 0;
    float DeviceWidth = 0, DeviceHeight = 0;
    int32_t Color = 0; // bits per colour component
    int32_t ColorIndex = 0;
    int32_t Monochrome = 0;
    float Resolution = 0; // dots per inch
    bool Dark = false;    // the dark colour scheme is in force

    void Clear() { *this = TZendraMediaFeatures(); }
};

// One entry of the feature table.
enum : uint8_t { mftRange = 0, mftDiscrete = 1 };
enum : uint8_t { mvtLength = 0, mvtRatio = 1, mvtResolution = 2, mvtInteger = 3, mvtKeyword = 4 };
struct TMfInfo {
    uint8_t FeatureType = mftRange;
    uint8_t ValueType = mvtLength;
    std::vector<int32_t> Keywords; // string ids a keyword feature accepts
    bool Known = false;
};
// The entry of a lower-case feature name; Known false for a name not in the table.
const TMfInfo &MediaFeatureInfo(std::string_view name);
// Builds the feature table, interning the keywords that are not fixed names; it also builds itself
// on first use.
void RegisterMediaFeatures();

class TZendraMediaFeature {
public:
    std::string Name; // lower case
    float Value1 = 0, Value2 = 0;
    int32_t Op1 = 0, Op2 = 0; // 0 none

    bool Test(const TZendraMediaFeatures &features) const;
};

class TZendraMediaCondition;

enum : uint8_t { mipFeature = 0, mipCondition = 1, mipGeneralEnclosed = 2 };
class TZendraMediaInParens {
public:
    uint8_t Kind = mipGeneralEnclosed;
    std::unique_ptr<TZendraMediaFeature> Feature;
    std::unique_ptr<TZendraMediaCondition> Condition;

    uint8_t Evaluate(const TZendraMediaFeatures &features) const;
};

class TZendraMediaCondition {
public:
    int32_t Operator; // zsid_and, zsid_or or zsid_not
    std::vector<std::unique_ptr<TZendraMediaInParens>> Items;

    TZendraMediaCondition();
    uint8_t Evaluate(const TZendraMediaFeatures &features) const;
};

class TZendraMediaQuery {
public:
    bool IsNot = true;     // a query the parser has not set up is "not all"
    int32_t MediaType = 1; // 0 unknown, else 1-based in all;print;screen;tty;tv;projection;...
    std::unique_ptr<TZendraMediaCondition> Condition;

    uint8_t Evaluate(const TZendraMediaFeatures &features) const;
};

// One comma-separated media query list.
class TZendraMediaQueryList {
public:
    std::vector<std::unique_ptr<TZendraMediaQuery>> Queries;

    // True when empty, else when some query is true.
    bool Evaluate(const TZendraMediaFeatures &features) const;
    bool IsEmpty() const { return Queries.empty(); }
};

// The media query lists that all guard one rule or one sheet: the lists of nested @media rules
// and of the sheet's media attribute. Lists holds them all; the ones added with Add are owned here
// until ReleaseLists hands them to a holder that shares them (the style sheet).
class TZendraMediaQueryListList {
public:
    std::vector<TZendraMediaQueryList *> Lists;
    bool Matched = false;

    void Add(std::unique_ptr<TZendraMediaQueryList> list);
    void AddShared(TZendraMediaQueryList *list);
    std::vector<std::unique_ptr<TZendraMediaQueryList>> ReleaseLists();
    bool Matches() const { return Matched; }
    // Whether every list matches (also true for none).
    bool Evaluate(const TZendraMediaFeatures &features) const;
    // Matched := Evaluate; true when that changed Matched.
    bool Update(const TZendraMediaFeatures &features);

private:
    std::vector<std::unique_ptr<TZendraMediaQueryList>> Owned;
};

// Never none; a query that does not parse becomes "not all".
std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryList(const TZendraCssTokenList &tokens);
// The same over a list that is taken over.
std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryList(TZendraCssTokenList &&tokens);
// Tokenizes the text first.
std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryListList(std::string_view text);

} // namespace zendra
