// Media query lists read from component values: queries with their media type and not/only,
// conditions with and/or/not, features in their plain, min-/max-, boolean and range forms, and
// general enclosed parts.
#include <cmath>
#include <limits>
#include <span>

#include "css_media_query.h"
#include "css_parser.h"
#include "css_token_list.h"
#include "css_tokenizer.h"
#include "string_id.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

using TokenSpan = std::span<const TZendraCssToken *const>;

// The position in this list is the media type's number less one, so the order is fixed: "screen"
// has index 2 and becomes 3, the number TZendraMediaFeatures uses for it.
constexpr std::string_view kMediaTypes = "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The pointers refer to the list's own elements, so the list must outlive them and must not grow,
// shrink or be regrouped while they are in use.
std::vector<const TZendraCssToken *> Pointers(const TZendraCssTokenList &list) {
    std::vector<const TZendraCssToken *> out;
    out.reserve(list.size());
    for (const auto &t : list)
        out.push_back(&t);
    return out;
}

// Null past the end lets the readers look ahead without checking the size first.
const TZendraCssToken *At(TokenSpan tokens, size_t i) {
    return i < tokens.size() ? tokens[i] : nullptr;
}

// An ident's lower-cased text; empty for any other token.
std::string Word(TokenSpan tokens, size_t i) {
    return TokenKeyword(At(tokens, i));
}

// One value of a feature before conversion.
struct TMfVal {
    int32_t Kind = 0; // ctkNumber, ctkDimension or ctkIdent; 0 when absent
    float Value = 0;
    uint8_t NumberType = 0;
    std::string Unit;
    std::string Text;
    bool HasDenominator = false;
    float Denominator = 0;
};

// A value at p: a number, dimension or ident; a ratio of two numbers that are not negative takes
// three tokens.
bool ReadValue(TokenSpan tokens, size_t &p, TMfVal &v) {
    // p moves only when a value is read, so a failed attempt leaves the position where it was.
    const TZendraCssToken *t = At(tokens, p);
    if (!t || (t->Kind != ctkNumber && t->Kind != ctkDimension && t->Kind != ctkIdent))
        return false;
    v.Kind = t->Kind;
    v.Value = t->Value;
    v.NumberType = t->NumberType;
    if (t->Kind == ctkDimension)
        v.Unit = t->Text;
    v.Text = t->Text;
    ++p;
    const TZendraCssToken *slash = At(tokens, p), *denominator = At(tokens, p + 1);
    // "16 / 9" takes all three tokens. In "-1 / 2" only the number is taken, and the slash left
    // over makes the caller's check for the end of the tokens fail.
    if (t->Kind == ctkNumber && t->Value >= 0 && IsCssDelim(slash, '/') && denominator &&
        denominator->Kind == ctkNumber && denominator->Value >= 0) {
        v.HasDenominator = true;
        v.Denominator = denominator->Value;
        p += 2;
    }
    return true;
}

// The tokenizer delivers "<" and "=" as separate delimiters, so <= and >= are joined here from two
// adjacent tokens. p stays put when there is no operator.
bool ReadOperator(TokenSpan tokens, size_t &p, int32_t &op) {
    const TZendraCssToken *t = At(tokens, p);
    if (IsCssDelim(t, '=')) {
        op = mopEqual;
        ++p;
        return true;
    }
    if (!IsCssDelim(t, '<') && !IsCssDelim(t, '>'))
        return false;
    bool less = t->Kind == '<';
    if (IsCssDelim(At(tokens, p + 1), '=')) {
        op = less ? mopLessEqual : mopGreaterEqual;
        p += 2;
    } else {
        op = less ? mopLess : mopGreater;
        ++p;
    }
    return true;
}

bool ReadName(TokenSpan tokens, size_t &p, std::string &name) {
    const TZendraCssToken *t = At(tokens, p);
    if (!t || t->Kind != ctkIdent)
        return false;
    std::string word = TokenKeyword(t);
    // "infinite" is a value, not a feature name. If it were taken as a name, "(infinite >
    // resolution)" would match the form with the name first and be refused there, never reaching
    // the form with the value first.
    if (word == "infinite")
        return false;
    name = std::move(word);
    ++p;
    return true;
}

// Pixels per unit, at 96 to the inch: 2.54cm gives 96. The unit must be in lower case already, and
// 0 stands for a unit that is not in the table.
double LengthFactor(std::string_view unit) {
    static constexpr struct {
        std::string_view Unit;
        double Factor;
    } kUnits[] = {{"in", 96},
                  {"cm", 37.79527559055118},
                  {"mm", 3.7795275590551185},
                  {"em", 16},
                  {"rem", 16},
                  {"ex", 8},
                  {"ch", 8},
                  {"pt", 1.3333333333333333},
                  {"pc", 16},
                  {"px", 1},
                  {"vw", 1},
                  {"vh", 1},
                  {"vmin", 1},
                  {"vmax", 1}};
    for (const auto &u : kUnits)
        if (u.Unit == unit)
            return u.Factor;
    return 0;
}

// The value converted by the feature's value type.
bool ConvertValue(const TMfInfo &info, const TMfVal &v, float &out) {
    // Only a ratio feature takes a denominator, so "(width: 16/9)" is refused instead of being
    // read as 16.
    if (v.HasDenominator && info.ValueType != mvtRatio)
        return false;
    switch (info.ValueType) {
    case mvtLength:
        // Zero is the one length that needs no unit: "(width: 0)" converts, "(width: 5)" does not.
        if (v.Kind == ctkNumber && v.Value == 0) {
            out = 0;
            return true;
        }
        if (v.Kind == ctkDimension) {
            double factor = LengthFactor(AsciiLowerCase(v.Unit));
            if (factor == 0)
                return false;
            // 40em becomes 640.
            out = float(v.Value * factor);
            return true;
        }
        return false;
    case mvtRatio:
        if (v.Kind != ctkNumber || v.Value < 0)
            return false;
        // A lone number is a ratio over 1, 16/9 becomes about 1.78, and a zero denominator gives
        // infinity without dividing.
        out = !v.HasDenominator ? v.Value : v.Denominator == 0 ? kInfinity : float(double(v.Value) / v.Denominator);
        return true;
    case mvtResolution:
        if (v.Kind == ctkIdent && SameTextAscii(v.Text, "infinite")) {
            out = kInfinity;
            return true;
        }
        if (v.Kind == ctkDimension && v.Value >= 0) {
            std::string unit = AsciiLowerCase(v.Unit);
            // Everything is brought to dots per inch: 2x becomes 192 and 100dpcm becomes 254. A
            // factor of 0 marks a unit that is no resolution.
            double factor = unit == "dpi" ? 1 : unit == "dpcm" ? 2.54 : unit == "dppx" || unit == "x" ? 96 : 0;
            if (factor == 0)
                return false;
            out = float(v.Value * factor);
            return true;
        }
        return false;
    case mvtInteger:
        if (v.Kind != ctkNumber)
            return false;
        out = v.Value;
        return true;
    case mvtKeyword:
        if (v.Kind != ctkIdent)
            return false;
        // A keyword is carried as its string id in the same float field that holds numbers, and
        // only the ids listed for the feature are accepted.
        for (int32_t id : info.Keywords) {
            if (id == StringToId(v.Text)) {
                out = float(id);
                return true;
            }
        }
        return false;
    }
    return false;
}

bool IsLessKind(int32_t op) {
    return op == mopLess || op == mopLessEqual;
}
bool IsGreaterKind(int32_t op) {
    return op == mopGreater || op == mopGreaterEqual;
}

// The tokens inside one ( ) block as a feature; none when no form uses them all.
std::unique_ptr<TZendraMediaFeature> ParseFeature(TokenSpan tokens) {
    // The forms are tried in turn, each from the first token, and one counts only when it ends
    // exactly at n. Once the shape of a form fits, a bad name or value ends the attempt with none;
    // later forms are not tried.
    auto feature = std::make_unique<TZendraMediaFeature>();
    size_t n = tokens.size();
    std::string name;
    // (name)
    size_t p = 0;
    if (ReadName(tokens, p, name) && p == n) {
        const TMfInfo &info = MediaFeatureInfo(name);
        if (!info.Known)
            return nullptr;
        feature->Name = name;
        // The boolean form is stored as a comparison with the value that means "off": "(color)"
        // becomes color != 0. For a keyword feature that value is no-preference if the feature
        // accepts it, else none.
        feature->Op1 = mopNotEqual;
        if (info.ValueType == mvtKeyword) {
            int32_t noPreference = StringToId("no-preference");
            bool hasNoPreference = false;
            for (int32_t k : info.Keywords)
                hasNoPreference = hasNoPreference || k == noPreference;
            feature->Value1 = float(hasNoPreference ? noPreference : int32_t(zsid_none));
        }
        return feature;
    }
    // (name : value), with the min- and max- prefixes
    p = 0;
    TMfVal value;
    // The comma expression steps over the colon before the value is read; p == n then refuses
    // anything left after the value.
    if (ReadName(tokens, p, name) && IsCssDelim(At(tokens, p), ':') && (++p, ReadValue(tokens, p, value)) && p == n) {
        int32_t op = mopEqual;
        // The length check asks for at least one character after the four of the prefix. The
        // second letter tells the two apart: "min-width: 600px" becomes width >= 600, "max-width:
        // 600px" becomes width <= 600.
        if (name.size() >= 5 && (name.starts_with("min-") || name.starts_with("max-"))) {
            op = name[1] == 'i' ? mopGreaterEqual : mopLessEqual;
            name.erase(0, 4);
            // A prefix makes sense only where values are ordered, so it is refused on a discrete
            // feature.
            if (MediaFeatureInfo(name).FeatureType != mftRange)
                return nullptr;
        }
        const TMfInfo &info = MediaFeatureInfo(name);
        if (!info.Known || !ConvertValue(info, value, feature->Value1))
            return nullptr;
        feature->Name = name;
        feature->Op1 = op;
        return feature;
    }
    // The range forms.
    auto rangeInfo = [&](const std::string &n) -> const TMfInfo * {
        // The comparison forms, even with "=", are open to range features only; a discrete feature
        // yields null here.
        const TMfInfo &info = MediaFeatureInfo(n);
        return info.Known && info.FeatureType == mftRange ? &info : nullptr;
    };
    int32_t op = 0, op2 = 0;
    p = 0;
    if (ReadName(tokens, p, name) && ReadOperator(tokens, p, op) && ReadValue(tokens, p, value) && p == n) {
        const TMfInfo *info = rangeInfo(name);
        if (!info || !ConvertValue(*info, value, feature->Value1))
            return nullptr;
        feature->Name = name;
        feature->Op1 = op;
        return feature;
    }
    p = 0;
    // An earlier form may have filled the value before failing, and ReadValue sets HasDenominator
    // but does not clear it, so the value starts afresh.
    value = {};
    if (!ReadValue(tokens, p, value) || !ReadOperator(tokens, p, op) || !ReadName(tokens, p, name))
        return nullptr;
    const TMfInfo *info = rangeInfo(name);
    if (!info)
        return nullptr;
    if (p == n) {
        if (!ConvertValue(*info, value, feature->Value1))
            return nullptr;
        feature->Name = name;
        // A single comparison is stored with the feature on the left, so the operator turns round:
        // "600px <= width" becomes width >= 600.
        feature->Op1 = FlipMediaOperator(op);
        return feature;
    }
    TMfVal value2;
    if (!ReadOperator(tokens, p, op2) || !ReadValue(tokens, p, value2) || p != n)
        return nullptr;
    // Both comparisons must point the same way. "400px <= width < 700px" passes; "400px < width >
    // 700px" is refused, and so is any "=", which is neither kind.
    if (!(IsLessKind(op) && IsLessKind(op2)) && !(IsGreaterKind(op) && IsGreaterKind(op2)))
        return nullptr;
    if (!ConvertValue(*info, value, feature->Value1) || !ConvertValue(*info, value2, feature->Value2))
        return nullptr;
    feature->Name = name;
    // With two values the operators stay as written, so Value1 stands to the left of the feature
    // here, unlike in the forms with one value: 400, <=, <, 700 for the example above.
    feature->Op1 = op;
    feature->Op2 = op2;
    return feature;
}

// Conditions and their parenthesised parts parse each other, so the recursion goes as deep as the
// blocks are nested.
std::unique_ptr<TZendraMediaCondition> ParseCondition(TokenSpan tokens, size_t &p, bool orAllowed);

// One token as an in-parens part; none when it does not parse.
std::unique_ptr<TZendraMediaInParens> ParseInParens(const TZendraCssToken *token) {
    if (!token)
        return nullptr;
    auto item = std::make_unique<TZendraMediaInParens>();
    // A function keeps the item's initial kind, general enclosed, with neither Feature nor
    // Condition set.
    if (token->Kind == ctkFunction) {
        if (!token->Children.empty() && !IsValidComponentValues(token->Children))
            return nullptr;
        return item;
    }
    if (token->Kind != ctkParenBlock)
        return nullptr;
    std::vector<const TZendraCssToken *> inner = Pointers(token->Children);
    size_t p = 0;
    // A condition is tried first and must use up the block. It gives up at once on "(width: 1px)",
    // whose first token is an ident and not a block, while "((color) or (width))" is taken here.
    if (auto condition = ParseCondition(inner, p, true); condition && p == inner.size()) {
        item->Kind = mipCondition;
        item->Condition = std::move(condition);
        return item;
    }
    if (auto feature = ParseFeature(inner)) {
        item->Kind = mipFeature;
        item->Feature = std::move(feature);
        return item;
    }
    // Content that is neither condition nor feature, such as "(foo: 1)" or an empty block, is
    // still kept as general enclosed if its component values are valid, so it does not spoil the
    // whole query.
    if (!token->Children.empty() && !IsValidComponentValues(token->Children))
        return nullptr;
    return item;
}

std::unique_ptr<TZendraMediaCondition> ParseCondition(TokenSpan tokens, size_t &p, bool orAllowed) {
    // On success p stands at the first token not used, and callers compare it with the end to
    // refuse leftovers. On failure p is unchanged.
    auto condition = std::make_unique<TZendraMediaCondition>();
    // "not" covers exactly one part and ends the condition: in "not (color) and (width)" p stops
    // at "and", and the query is refused.
    if (Word(tokens, p) == "not") {
        auto item = ParseInParens(At(tokens, p + 1));
        if (!item)
            return nullptr;
        condition->Operator = zsid_not;
        condition->Items.push_back(std::move(item));
        p += 2;
        return condition;
    }
    auto first = ParseInParens(At(tokens, p));
    if (!first)
        return nullptr;
    condition->Items.push_back(std::move(first));
    ++p;
    // The first joining word shuts out the other one, so "(a) and (b) or (c)" stops at "or".
    // Mixing them takes inner parentheses.
    bool andAllowed = true;
    for (;;) {
        std::string word = Word(tokens, p);
        if (word == "and" && andAllowed) {
            condition->Operator = zsid_and;
            orAllowed = false;
        } else if (word == "or" && orAllowed) {
            condition->Operator = zsid_or;
            andAllowed = false;
        } else {
            break;
        }
        ++p;
        auto next = ParseInParens(At(tokens, p));
        if (!next) {
            // p goes back onto the joining word, so that a dangling "and" counts as an unused
            // token for the caller.
            --p;
            break;
        }
        condition->Items.push_back(std::move(next));
        ++p;
    }
    return condition;
}

std::unique_ptr<TZendraMediaQuery> ParseQuery(TokenSpan tokens) {
    auto query = std::make_unique<TZendraMediaQuery>();
    size_t p = 0;
    // A query without a media type comes first, which also makes "not (color)" a negated
    // condition. "not screen" fails here, as "screen" is no block, and is read below with IsNot.
    if (auto condition = ParseCondition(tokens, p, true); condition && p == tokens.size()) {
        query->IsNot = false;
        query->Condition = std::move(condition);
        return query;
    }
    p = 0;
    std::string first = Word(tokens, 0);
    query->IsNot = first == "not";
    if (first == "not" || first == "only")
        p = 1;
    std::string type = Word(tokens, p);
    // The words of the grammar cannot be media types. Word also gives an empty string for a token
    // that is not an ident.
    if (type.empty() || type == "only" || type == "not" || type == "and" || type == "or" || type == "layer")
        return nullptr;
    query->MediaType = IndexOfToken(type, kMediaTypes, -1, ';') + 1;
    ++p;
    if (Word(tokens, p) == "and") {
        ++p;
        // After a media type "or" is not allowed at this level: "screen and (a) or (b)" is
        // refused, "screen and ((a) or (b))" parses.
        query->Condition = ParseCondition(tokens, p, false);
        if (!query->Condition || p != tokens.size())
            return nullptr;
    } else if (p != tokens.size()) {
        return nullptr;
    }
    return query;
}

} // namespace

std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryList(const TZendraCssTokenList &tokens) {
    TZendraCssTokenList copy;
    // The other overload groups and strips its list in place, so the caller's tokens are copied
    // first.
    CopyTokens(tokens, copy);
    return ParseMediaQueryList(std::move(copy));
}

std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryList(TZendraCssTokenList &&tokens) {
    // Grouping comes before the split at commas: a comma inside a function or block moves into
    // that token's children and no longer separates queries.
    GroupComponentValues(tokens);
    // The predicate singles out whitespace between "<" or ">" and "=", the place where it decides
    // whether ReadOperator sees one operator or two delimiters.
    StripWhitespaceTokens(tokens, [](const TZendraCssToken *before, const TZendraCssToken *after) {
        return (IsCssDelim(before, '<') || IsCssDelim(before, '>')) && IsCssDelim(after, '=');
    });
    auto list = std::make_unique<TZendraMediaQueryList>();
    if (tokens.empty())
        return list;
    std::vector<const TZendraCssToken *> pointers = Pointers(tokens);
    size_t start = 0;
    // The loop runs one past the last token so that the end closes the last query as a comma
    // would. In "screen,,print" the empty middle query becomes "not all" and the other two stand.
    for (size_t i = 0; i <= pointers.size(); ++i) {
        if (i < pointers.size() && !IsCssDelim(pointers[i], ','))
            continue;
        auto query = ParseQuery(TokenSpan(pointers).subspan(start, i - start));
        list->Queries.push_back(query ? std::move(query) : std::make_unique<TZendraMediaQuery>());
        start = i + 1;
    }
    return list;
}

std::unique_ptr<TZendraMediaQueryList> ParseMediaQueryListList(std::string_view text) {
    return ParseMediaQueryList(TokenizeCss(text));
}

} // namespace zendra
