// One CSS token, or (after grouping) one component value: a function or a block holding its
// content as children. Every CSS consumer reads this one tree type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// Token kinds. A delimiter's kind is its ASCII character code (1 to 127 except 9, 10 and 32);
// "(", ")", "[", "]", "{", "}", ",", ":" and ";" are delimiters too. Kinds below -99 arise only
// from grouping.
enum : int32_t {
    ctkWhitespace = 32,
    ctkEnd = -1,
    ctkCdc = -8,
    ctkCdo = -9,
    ctkDimension = -10,
    ctkPercentage = -11,
    ctkNumber = -12,
    ctkBadUrl = -13,
    ctkUrl = -14,
    ctkBadString = -15,
    ctkString = -16,
    ctkHash = -17,
    ctkAtKeyword = -18,
    ctkFunctionName = -19,
    ctkIdent = -20,
    ctkFunction = -100,
    ctkParenBlock = -100 - '(',
    ctkBracketBlock = -100 - '[',
    ctkBraceBlock = -100 - '{',
};
static_assert(ctkParenBlock == -140 && ctkBracketBlock == -191 && ctkBraceBlock == -223);

class TZendraCssToken;
// Tokens by value, one contiguous list per level: a list is moved or copied whole.
using TZendraCssTokenList = std::vector<TZendraCssToken>;

class TZendraCssToken {
public:
    // Provided rather than defaulted: a defaulted one would have every new token, as in
    // emplace_back(), zeroed whole before its members are set.
    TZendraCssToken() noexcept {}
    explicit TZendraCssToken(int32_t kind) : Kind(kind) {}
    TZendraCssToken(int32_t kind, std::string text) : Kind(kind), Text(std::move(text)) {}
    TZendraCssToken(int32_t kind, float value, uint8_t numberType, std::string text)
        : Kind(kind), Text(std::move(text)), Value(value), NumberType(numberType) {}

    int32_t Kind = ctkEnd;
    // Name of an ident, function, at-keyword or hash; value of a string; address of a url; unit
    // of a dimension; name of a grouped function. Empty otherwise.
    std::string Text;
    float Value = 0;        // number, percentage and dimension
    uint8_t NumberType = 0; // 0 integer, 1 number (fraction or exponent written)
    bool IsIdHash = false;  // a hash whose name would start an identifier
    // The exact slice of the preprocessed input the tokenizer read the token from; empty where
    // the kind and text spell it (a name read without escapes, a delimiter), which TokenToText
    // then writes out.
    std::string Source;
    // Arguments of a function or content of a block; used only when IsBlockToken is true.
    TZendraCssTokenList Children;

    // Makes the token a bare one of kind, keeping its text and the memory of its strings and
    // list for the next token read into it.
    void Reuse(int32_t kind) {
        Kind = kind;
        Value = 0;
        NumberType = 0;
        IsIdHash = false;
        Source.clear();
        Children.clear();
    }
};

inline TZendraCssToken CreateCssToken(int32_t kind) {
    return TZendraCssToken(kind);
}
inline TZendraCssToken CreateCssTextToken(int32_t kind, std::string text) {
    return TZendraCssToken(kind, std::move(text));
}
inline TZendraCssToken CreateCssNumberToken(int32_t kind, float value, uint8_t numberType, std::string text) {
    return TZendraCssToken(kind, value, numberType, std::move(text));
}

// A grouped function or block.
inline bool IsBlockToken(const TZendraCssToken *token) {
    return token && token->Kind < -99;
}
inline bool IsCssDelim(const TZendraCssToken *token, char c) {
    return token && token->Kind == c;
}
inline bool IsCssWhitespace(const TZendraCssToken *token) {
    return token && token->Kind == ctkWhitespace;
}

// The keyword of an ident: its name lower-cased (ASCII), a custom name ("--" ...) as written;
// empty for every other kind.
std::string TokenKeyword(const TZendraCssToken *token);

// A delimiter's kind: an ASCII character other than whitespace.
inline bool IsCssDelimiterKind(int32_t kind) {
    return kind > 0 && kind < 0x80 && kind != ctkWhitespace;
}

// Whether slice is exactly what a function name, at-keyword or hash spells with its mark; false
// for every other kind.
bool IsCssMarkedNameSpelling(const TZendraCssToken &token, std::string_view slice);

// Whether slice is exactly what the token's kind and text spell (a name read without escapes,
// a delimiter): such a token keeps no Source, and TokenToText spells it. Inline, since the
// tokenizer asks it of every token: the commonest kinds are answered without a call.
inline bool IsCssOwnSpelling(const TZendraCssToken &token, std::string_view slice) {
    if (token.Kind == ctkIdent)
        return slice == token.Text;
    if (IsCssDelimiterKind(token.Kind))
        return slice.size() == 1 && slice[0] == char(token.Kind);
    return IsCssMarkedNameSpelling(token, slice);
}

// A function as name + "(" + arguments + ")", a block inside its brackets, any other token as
// its source slice, or as its kind and text spell it when it keeps none. Spaced puts one space after every token of a
// child list but the last.
std::string TokenToText(const TZendraCssToken *token, bool spaced);
// Count tokens from start (a negative count: up to the end), concatenated with TokenToText.
std::string TokensToText(const TZendraCssTokenList &list, int start, int count, bool spaced);

} // namespace zendra
