// Free functions over the engine's UTF-8 byte strings. Case folding is ASCII only (A to Z),
// never the locale's. Positions are 0-based byte offsets; std::string::npos means "none".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zendra {

// text without the leading and trailing bytes that occur in chars.
std::string TrimChars(std::string_view text, std::string_view chars);

constexpr char AsciiLowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}
constexpr bool IsAsciiAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsAsciiHexDigit(char c) {
    return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string AsciiLowerCase(std::string_view text);
void AsciiLowerCaseInPlace(std::string &text);
bool SameTextAscii(std::string_view a, std::string_view b);
// pattern is expected in lower case already.
bool SameAsLowerPattern(std::string_view text, std::string_view pattern);

// Whether sub stands in text at the 1-based position. A position of 0 or below counts from the
// end (0 is just past the end, 1 - size(sub) tests whether text ends with sub); this form keeps
// the 1-based position because its value carries that meaning.
bool IsSubstrAt(std::string_view text, long position, std::string_view sub);

// Bytes start .. start + length - 1 of text equal token (case-sensitive).
bool SameSubstring(std::string_view text, size_t start, size_t length, std::string_view token);

// 0-based index of the first separator-delimited segment of list equal to token, else def.
int IndexOfToken(std::string_view token, std::string_view list, int def, char separator);
bool IsTokenInList(std::string_view token, std::string_view list, char separator);

// Position of the close byte that matches the open byte at or after position, else npos.
size_t FindClosingBracket(std::string_view text, size_t position, char open, char close);

// Appends to list the non-empty pieces of text cut at delimiters; bytes in kept also cut and
// become pieces of their own; a run opened by a quote byte (brackets "(", "[", "{" close with
// their partner, other quotes with themselves) stays inside its piece.
void SplitString(std::string_view text, std::vector<std::string> &list, std::string_view delimiters,
                 std::string_view kept, std::string_view quotes);

std::string LeadingDigits(std::string_view text); // longest prefix of ASCII digits
std::string LeadingNumber(std::string_view text); // longest prefix of ASCII digits and "."

// The legacy colour attribute rewritten for the CSS colour parser: three or six bare hex digits
// get a "#" (three as one whole component each: abc is #0a0b0c); anything else passes trimmed.
std::string ParseLegacyColor(std::string_view text);

} // namespace zendra
