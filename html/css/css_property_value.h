// One declared value: a keyword index, a length, a number, a colour, a text, a list, or a token
// list kept unparsed (for var() and for calc() that needs font or viewport sizes). The record
// owns its list, of which it holds one at most, the one its kind names; Clone copies it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "css_length.h"
#include "css_token.h"
#include "web_color.h"

namespace zendra {

enum TZendraPropertyKind : uint8_t {
    pkEmpty = 0,
    pkInherit = 1,
    pkKeyword = 2,
    pkIntList = 3,
    pkLength = 4,
    pkLengthList = 5,
    pkNumber = 6,
    pkColor = 7,
    pkString = 8,
    pkStringList = 9,
    pkSizeList = 10,
    pkTokenList = 11,
};

struct TZendraPropertyValue {
    TZendraPropertyKind Kind = pkEmpty;
    bool Important = false;
    bool HasVar = false;   // token list holding a var() reference
    bool Deferred = false; // token list of calc()-like math in relative units, parsed later
    int32_t Order = 0;     // declaration-order stamp, set when stored
    int32_t Keyword = 0;
    float Number = 0;
    TZendraCssLength Length;
    TZendraWebColor Color;
    std::string Text; // pkString; for pkTokenList the base URL of the declaration

    // The list of a list kind; an empty one for every other kind.
    const std::vector<int32_t> &IntList() const { return ListOr<std::vector<int32_t>>(); }
    const std::vector<TZendraCssLength> &LengthList() const { return ListOr<std::vector<TZendraCssLength>>(); }
    const std::vector<std::string> &StringList() const { return ListOr<std::vector<std::string>>(); }
    const std::vector<TZendraCssSize> &SizeList() const { return ListOr<std::vector<TZendraCssSize>>(); }
    const TZendraCssTokenList &Tokens() const { return ListOr<TZendraCssTokenList>(); }

    static TZendraPropertyValue InitEmpty();
    static TZendraPropertyValue InitInherit(bool important);
    static TZendraPropertyValue InitKeyword(int32_t keyword, bool important);
    static TZendraPropertyValue InitIntList(std::vector<int32_t> list, bool important);
    static TZendraPropertyValue InitLength(const TZendraCssLength &length, bool important);
    static TZendraPropertyValue InitLengthList(std::vector<TZendraCssLength> list, bool important);
    static TZendraPropertyValue InitNumber(float number, bool important);
    static TZendraPropertyValue InitColor(const TZendraWebColor &color, bool important);
    static TZendraPropertyValue InitString(std::string text, bool important);
    static TZendraPropertyValue InitStringList(std::vector<std::string> list, bool important);
    static TZendraPropertyValue InitSizeList(std::vector<TZendraCssSize> list, bool important);
    // Takes the tokens over; text is the base URL.
    static TZendraPropertyValue InitTokens(TZendraCssTokenList tokens, std::string text, bool hasVar, bool important);

    // A copy with lists of its own (tokens deep-copied).
    TZendraPropertyValue Clone() const;
    void FreeLists();

private:
    template <class TList> const TList &ListOr() const {
        static const TList empty;
        const TList *list = std::get_if<TList>(&List);
        return list ? *list : empty;
    }

    // One slot for the five lists, since a value holds one at most: a record of a keyword or a
    // length, by far the most common, carries no room for the others.
    std::variant<std::monostate, std::vector<int32_t>, std::vector<TZendraCssLength>, std::vector<std::string>,
                 std::vector<TZendraCssSize>, TZendraCssTokenList>
        List;
};
static_assert(sizeof(TZendraPropertyValue) <= 128);

} // namespace zendra
