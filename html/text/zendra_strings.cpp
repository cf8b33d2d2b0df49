/*
 * Trims, compares, searches and splits byte strings without regard to locale. The functions keep
 * no state, and the simple ones carry the others: the list test asks the index search, and the
 * splitter uses the bracket search to step over nested runs. Searches work on views of the
 * caller's text, while results that are text come back as new strings.
 */
#include "zendra_strings.h"

#include <algorithm>

namespace zendra {

std::string TrimChars(std::string_view text, std::string_view chars) {
    size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    AsciiLowerCaseInPlace(out);
    return out;
}

// Bytes of multi-byte UTF-8 characters lie outside A to Z, so they pass unchanged and the length
// stays the same.
void AsciiLowerCaseInPlace(std::string &text) {
    for (char &c : text)
        c = AsciiLowerChar(c);
}

bool SameTextAscii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLowerChar(x) == AsciiLowerChar(y); });
}

bool SameAsLowerPattern(std::string_view text, std::string_view pattern) {
    return text.size() == pattern.size() &&
           std::equal(text.begin(), text.end(), pattern.begin(), [](char x, char p) { return AsciiLowerChar(x) == p; });
}

bool IsSubstrAt(std::string_view text, long position, std::string_view sub) {
    long length = static_cast<long>(text.size());
    // Maps 0 to one past the last byte and -1 to the last byte. In "abc", -2 becomes 3 + 1 - 2 =
    // 2, where "bc" stands. A value still at or below 0 lies before the text and fails the next
    // test.
    if (position <= 0)
        position = length + 1 + position;
    if (position <= 0 || position - 1 + static_cast<long>(sub.size()) > length)
        return false;
    return text.substr(position - 1, sub.size()) == sub;
}

bool SameSubstring(std::string_view text, size_t start, size_t length, std::string_view token) {
    // Checks start before subtracting it, so the subtraction cannot wrap and substr cannot throw,
    // however large start and length are.
    return length == token.size() && start <= text.size() && length <= text.size() - start &&
           text.substr(start, length) == token;
}

int IndexOfToken(std::string_view token, std::string_view list, int def, char separator) {
    if (token.empty() || list.empty())
        return def;
    int index = 0;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(separator, start);
        if (end == std::string_view::npos)
            end = list.size();
        if (list.substr(start, end - start) == token)
            return index;
        // Empty segments count too: in "a,,b" the token "b" has index 2.
        ++index;
        start = end + 1;
    }
    return def;
}

bool IsTokenInList(std::string_view token, std::string_view list, char separator) {
    return IndexOfToken(token, list, -1, separator) >= 0;
}

size_t FindClosingBracket(std::string_view text, size_t position, char open, char close) {
    int depth = 0;
    for (size_t i = position; i < text.size(); ++i) {
        if (text[i] == open) {
            ++depth;
        } else if (text[i] == close) {
            // Depth 1 means this byte closes the first open one. In "(a(b)c)" the bracket at 4
            // lowers the depth from 2 to 1 and the one at 6 is returned.
            if (depth == 1)
                return i;
            --depth;
        }
    }
    return std::string_view::npos;
}

void SplitString(std::string_view text, std::vector<std::string> &list, std::string_view delimiters,
                 std::string_view kept, std::string_view quotes) {
    if (text.empty() || (delimiters.empty() && kept.empty()))
        return;
    std::string special = std::string(delimiters) + std::string(kept) + std::string(quotes);
    const size_t n = text.size();
    auto nextSpecial = [&](size_t from) { return std::min(text.find_first_of(special, from), n); };
    size_t start = 0;
    size_t cut = nextSpecial(0);
    for (;;) {
        // Quotes are tested first, so a byte that is also a delimiter acts as a quote. Only cut
        // moves here; start stays, which keeps the run in its piece. With "," and the quote "(",
        // "a,b(c,d)" gives "a" and "b(c,d)".
        if (cut < n && quotes.find(text[cut]) != std::string_view::npos) {
            char q = text[cut];
            size_t end;
            switch (q) {
            case '(':
                end = FindClosingBracket(text, cut, '(', ')');
                break;
            case '[':
                end = FindClosingBracket(text, cut, '[', ']');
                break;
            case '{':
                end = FindClosingBracket(text, cut, '{', '}');
                break;
            default:
                end = text.find(q, cut + 1);
                break;
            }
            // A quote that is never closed takes the rest of the text into the current piece.
            cut = end == std::string_view::npos ? n : nextSpecial(end + 1);
            continue;
        }
        if (cut > start)
            list.emplace_back(text.substr(start, cut - start));
        if (cut < n && kept.find(text[cut]) != std::string_view::npos)
            list.emplace_back(1, text[cut]);
        // Also true when cut is n, after the last piece has been added.
        if (cut + 1 >= n)
            return;
        start = cut + 1;
        cut = nextSpecial(cut + 1);
    }
}

std::string LeadingDigits(std::string_view text) {
    auto end = std::find_if_not(text.begin(), text.end(), IsAsciiDigit);
    return std::string(text.begin(), end);
}

std::string LeadingNumber(std::string_view text) {
    // Dots are not counted, so "1.2.3px" gives "1.2.3".
    auto end = std::find_if_not(text.begin(), text.end(), [](char c) { return IsAsciiDigit(c) || c == '.'; });
    return std::string(text.begin(), end);
}

std::string ParseLegacyColor(std::string_view text) {
    std::string t = TrimChars(text, " \n\r\t\f");
    // Names such as "red" fail the hex test and "#fff" fails the length test, so both pass
    // through.
    if ((t.size() != 3 && t.size() != 6) || !std::all_of(t.begin(), t.end(), IsAsciiHexDigit))
        return t;
    if (t.size() == 6)
        return "#" + t;
    return std::string{'#', '0', t[0], '0', t[1], '0', t[2]};
}

} // namespace zendra
