/*
 * Builds, copies and empties declared values. Factories that take an importance flag start from a
 * record with default fields plus kind and flag, then add whatever payload the kind needs. Lists
 * arrive by value and are moved into the record's single variant slot, where the accessors find
 * them by type rather than by kind, so kind and list type must be set together.
 */
#include "css_property_value.h"

namespace zendra {

namespace {

TZendraPropertyValue Make(TZendraPropertyKind kind, bool important) {
    TZendraPropertyValue v;
    v.Kind = kind;
    v.Important = important;
    return v;
}

} // namespace

TZendraPropertyValue TZendraPropertyValue::InitEmpty() {
    return {};
}

TZendraPropertyValue TZendraPropertyValue::InitInherit(bool important) {
    return Make(pkInherit, important);
}

TZendraPropertyValue TZendraPropertyValue::InitKeyword(int32_t keyword, bool important) {
    TZendraPropertyValue v = Make(pkKeyword, important);
    v.Keyword = keyword;
    return v;
}

// The vector's type selects the variant alternative: after a list of 3 and 5, IntList() returns
// both numbers while LengthList() finds no match and returns its shared empty list.
TZendraPropertyValue TZendraPropertyValue::InitIntList(std::vector<int32_t> list, bool important) {
    TZendraPropertyValue v = Make(pkIntList, important);
    v.List = std::move(list);
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitLength(const TZendraCssLength &length, bool important) {
    TZendraPropertyValue v = Make(pkLength, important);
    v.Length = length;
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitLengthList(std::vector<TZendraCssLength> list, bool important) {
    TZendraPropertyValue v = Make(pkLengthList, important);
    v.List = std::move(list);
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitNumber(float number, bool important) {
    TZendraPropertyValue v = Make(pkNumber, important);
    v.Number = number;
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitColor(const TZendraWebColor &color, bool important) {
    TZendraPropertyValue v = Make(pkColor, important);
    v.Color = color;
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitString(std::string text, bool important) {
    TZendraPropertyValue v = Make(pkString, important);
    v.Text = std::move(text);
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitStringList(std::vector<std::string> list, bool important) {
    TZendraPropertyValue v = Make(pkStringList, important);
    v.List = std::move(list);
    return v;
}

TZendraPropertyValue TZendraPropertyValue::InitSizeList(std::vector<TZendraCssSize> list, bool important) {
    TZendraPropertyValue v = Make(pkSizeList, important);
    v.List = std::move(list);
    return v;
}

// Deferred and Order keep their defaults of false and 0 here; a caller that needs them sets them
// on the result.
TZendraPropertyValue TZendraPropertyValue::InitTokens(TZendraCssTokenList tokens, std::string text, bool hasVar,
                                                      bool important) {
    TZendraPropertyValue v = Make(pkTokenList, important);
    v.List = std::move(tokens);
    v.Text = std::move(text);
    v.HasVar = hasVar;
    return v;
}

// Copies field by field, so a field added to the record must be added here too, or clones silently
// carry its default.
TZendraPropertyValue TZendraPropertyValue::Clone() const {
    TZendraPropertyValue v;
    v.Kind = Kind;
    v.Important = Important;
    v.HasVar = HasVar;
    v.Deferred = Deferred;
    v.Order = Order;
    v.Keyword = Keyword;
    v.Number = Number;
    v.Length = Length;
    v.Color = Color;
    v.Text = Text;
    v.List = List; // tokens copy deep, with their children
    return v;
}

// Destroys whichever list is held. Kind and Text stay, so a pkIntList value remains one but its
// IntList() is now empty; a repeated call changes nothing.
void TZendraPropertyValue::FreeLists() {
    List = std::monostate();
}

} // namespace zendra
