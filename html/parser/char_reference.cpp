// Character references after an ampersand: one consume step with longest-match lookup.
#include "html_tokenizer.h"
#include "named_entities.h"
#include "zendra_strings.h"

namespace zendra {

namespace {

constexpr size_t kMaxNameBuffer = 33; // the longest name is 31, with room for the ';'

int HexValue(char c) {
    if (IsAsciiDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsAsciiAlnum(char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c);
}

} // namespace

// On entry Position is just past the '&'. If no reference follows, first stays -1 and Position is
// put back where it was, so the caller can emit the '&' and read the rest as ordinary text.
void TZendraTokenizer::ConsumeCharacterReference(bool inAttribute, int32_t &first, int32_t &second) {
    first = second = -1;
    const size_t n = Input.size();
    if (Position >= n)
        return;
    char next = Input[Position];
    if (next != '#' && !IsAsciiAlnum(next))
        return;

    if (next == '#') {
        size_t hash = Position++;
        bool hex = Position < n && (Input[Position] == 'x' || Input[Position] == 'X');
        if (hex)
            ++Position;
        auto digit = [&](size_t at) {
            if (at >= n)
                return -1;
            return hex ? HexValue(Input[at]) : (IsAsciiDigit(Input[at]) ? Input[at] - '0' : -1);
        };
        // "&#" or "&#x" without a digit is no reference; going back to the '#' keeps it, and the
        // 'x', in the text.
        if (digit(Position) < 0) {
            Position = hash;
            return;
        }
        // Capped just above the last code point, so a long run cannot overflow.
        int64_t value = 0;
        for (int d; (d = digit(Position)) >= 0; ++Position) {
            value = value * (hex ? 16 : 10) + d;
            if (value > 0x10FFFF)
                value = 0x110000;
        }
        if (Position < n && Input[Position] == ';')
            ++Position;
        first = FixNumericCharRef(value);
        return;
    }

    const size_t start = Position;
    size_t bestLength = 0;
    bool bestHasSemicolon = false;
    TZendraEntityData best;
    size_t length = 0;
    // The search goes on after a match, since a longer name may follow. In "notin;" the legacy
    // name "not" matches at length 3, then the ';' is reached and "notin" replaces it with length
    // 6. In "notit;" the match stays at 3 and "it;" remains as text.
    while (start + length < n && length < kMaxNameBuffer) {
        char c = Input[start + length];
        if (c != ';' && !IsAsciiAlnum(c))
            break;
        ++length;
        // The ';' is left out of the name that is looked up but counted in the length, so that it
        // is consumed as well.
        if (c == ';') {
            TZendraEntityData data;
            if (LookupNamedEntity(std::string_view(Input).substr(start, length - 1), data)) {
                best = data, bestLength = length, bestHasSemicolon = true;
            }
            break;
        }
        std::string_view name = std::string_view(Input).substr(start, length);
        TZendraEntityData data;
        if (IsLegacyEntity(name) && LookupNamedEntity(name, data))
            best = data, bestLength = length, bestHasSemicolon = false;
    }
    if (bestLength == 0) {
        Position = start;
        return;
    }
    Position = start + bestLength;
    // This keeps a query such as "?a=1&copy=2" intact inside an attribute: "copy" matches without
    // a ';' but an '=' follows, so first stays -1.
    if (inAttribute && !bestHasSemicolon && Position < n && (Input[Position] == '=' || IsAsciiAlnum(Input[Position]))) {
        // Historical: a bare name followed by more name characters stays literal in attributes.
        Position = start;
        return;
    }
    first = best.First;
    // The entity data marks a missing second code point with 0, while callers test for a negative
    // value.
    second = best.Second != 0 ? best.Second : -1;
}

} // namespace zendra
