/*
 * Cuts CSS text into a flat run of tokens, leaving functions and brackets ungrouped. The text is
 * normalised first; then each ReadToken call skips comments, reads one code point and picks a
 * consumer by it. The consumers share the cursor Position and usually start by giving that first
 * code point back through Reconsume, so that they see the whole token. A code point of 0 means the
 * end of input throughout, which is unambiguous because preprocessing replaces NUL characters.
 * TokenizeCss repeats this until the end token.
 */
#include "css_tokenizer.h"

#include <array>
#include <cstring>

#include "css_number.h"
#include "zendra_strings.h"
#include "zendra_unicode.h"

namespace zendra {

namespace {

constexpr bool IsCssSpace(int32_t c) {
    return c == '\t' || c == '\n' || c == ' ';
}
constexpr bool IsNameStart(int32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
constexpr bool IsNameChar(int32_t c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-';
}
constexpr bool IsDigit(int32_t c) {
    return c >= '0' && c <= '9';
}
constexpr bool IsHexDigit(int32_t c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Only for hex digits. Setting bit 0x20 folds upper case: "F" becomes "f", giving 102 - 97 + 10 =
// 15.
constexpr int32_t HexValue(int32_t c) {
    return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
constexpr bool IsNonPrintable(int32_t c) {
    return (c >= 1 && c <= 8) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
}
// The plain ASCII name characters, copied in runs, looked up by byte.
constexpr auto kAsciiNameChars = [] {
    // Bytes from 0x80 up stay false, so a run stops there and the character is decoded as UTF-8.
    std::array<bool, 256> table{};
    for (int b = 0; b < 0x80; ++b)
        table[size_t(b)] = IsNameChar(b);
    return table;
}();
constexpr bool IsAsciiNameChar(unsigned char b) {
    return kAsciiNameChars[b];
}

constexpr bool StartsValidEscape(int32_t first, int32_t second) {
    // An end of input after the backslash also counts as valid; ConsumeEscape then yields the
    // replacement character.
    return first == '\\' && second != '\n';
}
constexpr bool WouldStartIdentifier(int32_t a, int32_t b, int32_t c) {
    // "-a", "--" and a hyphen before an escape start a name; "-1" does not.
    if (a == '-')
        return IsNameStart(b) || b == '-' || StartsValidEscape(b, c);
    return IsNameStart(a) || StartsValidEscape(a, b);
}
constexpr bool WouldStartNumber(int32_t a, int32_t b, int32_t c) {
    if (a == '+' || a == '-')
        return IsDigit(b) || (b == '.' && IsDigit(c));
    if (a == '.')
        return IsDigit(b);
    return IsDigit(a);
}

// One memchr per character, each narrowing the range the next one searches: find_first_of over
// a set searches the set once per byte of the text, and a byte loop is several times slower than
// memchr over text that holds none of them, the usual case.
size_t FindPreprocessedChar(std::string_view text) {
    size_t end = text.size();
    if (end == 0)
        return std::string_view::npos;
    // For "a\rb\f" the form feed cuts the range to 3, then the carriage return cuts it to 1, the
    // earliest hit.
    for (char c : {'\0', '\f', '\r'})
        if (const void *found = std::memchr(text.data(), c, end))
            end = size_t(static_cast<const char *>(found) - text.data());
    return end == text.size() ? std::string_view::npos : end;
}

} // namespace

// When nothing needs replacing, returns false and leaves out untouched, so the caller can go on
// with the original text and no copy is made.
bool PreprocessCss(std::string_view text, std::string &out) {
    size_t first = FindPreprocessedChar(text);
    if (first == std::string_view::npos)
        return false;
    out.clear();
    // The slack is for NUL characters, which grow from one byte to three.
    out.reserve(text.size() + 16);
    out.append(text.substr(0, first));
    for (size_t i = first; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\0') {
            out += "\xEF\xBF\xBD";
        } else if (c == '\f') {
            out += '\n';
        } else if (c == '\r') {
            out += '\n';
            // A CR LF pair gives one newline, a lone CR also one.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return true;
}

TZendraCssTokenizer::TZendraCssTokenizer(std::string_view text) : Text(text) {
    if (PreprocessCss(text, Preprocessed))
        Text = Preprocessed;
    // Measured after the choice of text, since replacing NULs and merging CR LF change the size.
    Length = Text.size();
}

// Reconsuming returns to where the last code point began rather than stepping back over UTF-8:
// after a malformed sequence a step back can land before the code point that was read.
int32_t TZendraCssTokenizer::Next() {
    LastPosition = Position;
    // The end does not move the cursor, so it can be read repeatedly.
    if (Position >= Length)
        return Current = 0;
    unsigned char b = uint8_t(Text[Position]);
    if (b < 0x80) {
        ++Position;
        return Current = b;
    }
    return Current = Utf8DecodeChar(Text, Position);
}

void TZendraCssTokenizer::Reconsume() {
    // Undoes only the latest Next, as a single position is remembered. After the end there is
    // nothing to undo.
    if (Current != 0)
        Position = LastPosition;
}

// Counts code points, not bytes, and works on a copy of the position, so the cursor stays put.
// Ahead 0 is the next one.
int32_t TZendraCssTokenizer::PeekChar(size_t ahead) const {
    size_t position = Position;
    for (;;) {
        if (position >= Length)
            return 0;
        int32_t c;
        unsigned char b = uint8_t(Text[position]);
        if (b < 0x80) {
            c = b;
            ++position;
        } else {
            c = Utf8DecodeChar(Text, position);
        }
        if (ahead-- == 0)
            return c;
    }
}

void TZendraCssTokenizer::SkipCommentsAt() {
    while (PeekByte(0) == '/' && PeekByte(1) == '*') {
        size_t close = Text.find("*/", Position + 2);
        Position = close == std::string_view::npos ? Length : close + 2;
    }
}

// Expects the backslash to be read already.
int32_t TZendraCssTokenizer::ConsumeEscape() {
    int32_t c = Next();
    if (c == 0)
        return kReplacementChar;
    if (!IsHexDigit(c))
        return c;
    int32_t value = HexValue(c);
    // Takes at most six hex digits, so the value stays within 0xFFFFFF and cannot overflow.
    for (int digits = 1; digits < 6 && IsHexDigit(PeekByte(0)); ++digits)
        value = value * 16 + HexValue(Next());
    // One whitespace after the digits belongs to the escape: "\41 B" is "A" then "B", whereas
    // "\41B" would be the single code point 0x41B.
    if (IsCssSpace(PeekByte(0)))
        Next();
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return kReplacementChar;
    return value;
}

// Appends to out without clearing it. Plain ASCII is copied in runs; only other characters and
// escapes go one at a time. For "caf\E9 s" the run gives "caf", the escape adds U+00E9 and
// swallows the space, and the next run adds "s".
void TZendraCssTokenizer::ConsumeIdentSequence(std::string &out) {
    for (;;) {
        size_t run = Position;
        while (run < Length && IsAsciiNameChar(uint8_t(Text[run])))
            ++run;
        if (run > Position) {
            out.append(Text.data() + Position, run - Position);
            Position = run;
        }
        // The run ends at the end, or at an ASCII byte that is no name character and starts no
        // escape: the usual end of a name.
        if (unsigned char b = PeekByte(0); b < 0x80 && b != '\\')
            return;
        int32_t c = Next();
        if (IsNameChar(c)) {
            Utf8AppendChar(out, c);
        } else if (StartsValidEscape(c, PeekByte(0))) {
            Utf8AppendChar(out, ConsumeEscape());
        } else {
            Reconsume();
            return;
        }
    }
}

// The opening quote has been read, and quote is the character that must close the string.
void TZendraCssTokenizer::ConsumeString(TZendraCssToken &token, int32_t quote) {
    token.Kind = ctkString;
    for (;;) {
        size_t run = Position;
        for (unsigned char b; run < Length && (b = uint8_t(Text[run])) < 0x80 && b != quote && b != '\\' && b != '\n';)
            ++run;
        if (run > Position) {
            token.Text.append(Text.data() + Position, run - Position);
            Position = run;
        }
        int32_t c = Next();
        // The end of input closes the string too, and it stays an ordinary string token.
        if (c == 0 || c == quote)
            return;
        if (c == '\n') {
            // The newline is given back so that it becomes part of a whitespace token after the
            // bad string.
            Reconsume();
            token.Kind = ctkBadString;
            token.Text.clear();
            return;
        }
        if (c == '\\') {
            unsigned char next = PeekByte(0);
            // A backslash as the very last character adds nothing; the next round meets the end
            // and returns.
            if (Position >= Length)
                continue;
            // An escaped newline continues the string on the next line and leaves no character in
            // it.
            if (next == '\n')
                Next();
            else
                Utf8AppendChar(token.Text, ConsumeEscape());
            continue;
        }
        Utf8AppendChar(token.Text, c);
    }
}

// Call only where a number is known to start. The number's syntax is all ASCII, so the cursor can
// move by bytes.
void TZendraCssTokenizer::ConsumeNumeric(TZendraCssToken &token) {
    size_t start = Position;
    uint8_t numberType = 0;
    if (PeekByte(0) == '+' || PeekByte(0) == '-')
        ++Position;
    while (IsDigit(PeekByte(0)))
        ++Position;
    // The dot needs a digit after it: "1." is the number 1 and a separate "." delimiter.
    if (PeekByte(0) == '.' && IsDigit(PeekByte(1))) {
        numberType = 1;
        Position += 2;
        while (IsDigit(PeekByte(0)))
            ++Position;
    }
    if (PeekByte(0) == 'e' || PeekByte(0) == 'E') {
        size_t digits = (PeekByte(1) == '+' || PeekByte(1) == '-') ? 2 : 1;
        // Checked before anything is consumed, because "e" may begin a unit. In "2e+5" the digit
        // is looked for at offset 2 and found; in "1em" offset 1 holds "m", so "em" is left to
        // become the unit.
        if (IsDigit(PeekByte(digits))) {
            numberType = 1;
            Position += digits;
            while (IsDigit(PeekByte(0)))
                ++Position;
        }
    }
    token.Value = ParseCssNumberText(Text.substr(start, Position - start));
    token.NumberType = numberType;
    // A name directly after the digits is the unit: "10px" gives Value 10 and Text "px".
    if (WouldStartIdentifier(PeekChar(0), PeekChar(1), PeekChar(2))) {
        token.Kind = ctkDimension;
        ConsumeIdentSequence(token.Text);
    } else if (PeekByte(0) == '%') {
        ++Position;
        token.Kind = ctkPercentage;
        // Percentages do not record the integer or number distinction, so even 12.5% ends with 0.
        token.NumberType = 0;
    } else {
        token.Kind = ctkNumber;
    }
}

void TZendraCssTokenizer::ConsumeIdentLike(TZendraCssToken &token) {
    ConsumeIdentSequence(token.Text);
    if (PeekByte(0) != '(') {
        token.Kind = ctkIdent;
        return;
    }
    ++Position;
    token.Kind = ctkFunctionName;
    // Only url( is special: an unquoted address is read as one ctkUrl token, while a quoted one
    // stays a function name followed by a string.
    if (!SameTextAscii(token.Text, "url"))
        return;
    while (IsCssSpace(PeekByte(0)))
        ++Position;
    unsigned char next = PeekByte(0);
    // Reading one byte back is possible because at least the "(" precedes the cursor. Without
    // whitespace in between, the cursor stays on the quote.
    if (next == '"' || next == '\'') {
        // The whitespace before a quoted address stays for a whitespace token of its own.
        if (IsCssSpace(uint8_t(Text[Position - 1])))
            --Position;
        return;
    }
    ConsumeUrl(token);
}

void TZendraCssTokenizer::ConsumeUrl(TZendraCssToken &token) {
    token.Kind = ctkUrl;
    // Drops the name "url", which ConsumeIdentLike had put there; from here on Text collects the
    // address.
    token.Text.clear();
    for (;;) {
        size_t run = Position;
        for (unsigned char b; run < Length && (b = uint8_t(Text[run])) < 0x80 && b != ')' && b != '\\' && b != '"' &&
                              b != '\'' && b != '(' && !IsCssSpace(b) && !IsNonPrintable(b);)
            ++run;
        if (run > Position) {
            token.Text.append(Text.data() + Position, run - Position);
            Position = run;
        }
        int32_t c = Next();
        if (c == 0 || c == ')')
            return;
        // Whitespace is allowed only before the ")" or the end, so "url(a b)" turns into a bad
        // url.
        if (IsCssSpace(c)) {
            while (IsCssSpace(PeekByte(0)))
                ++Position;
            if (Position >= Length)
                return;
            if (PeekByte(0) == ')') {
                ++Position;
                return;
            }
            break;
        }
        if (c == '"' || c == '\'' || c == '(' || IsNonPrintable(c))
            break;
        if (c == '\\') {
            if (PeekByte(0) == '\n')
                break;
            Utf8AppendChar(token.Text, ConsumeEscape());
            continue;
        }
        Utf8AppendChar(token.Text, c);
    }
    // The rest up to the ")" is swallowed, so that the remains of a broken address are not read as
    // further tokens.
    ConsumeBadUrlRemnants();
    token.Kind = ctkBadUrl;
    token.Text.clear();
}

void TZendraCssTokenizer::ConsumeBadUrlRemnants() {
    for (;;) {
        int32_t c = Next();
        if (c == 0 || c == ')')
            return;
        // An escaped ")" must not end the bad url, so the escape is consumed whole.
        if (StartsValidEscape(c, PeekByte(0)))
            ConsumeEscape();
    }
}

TZendraCssToken TZendraCssTokenizer::NextToken() {
    TZendraCssToken token;
    ReadToken(token);
    return token;
}

void TZendraCssTokenizer::ReadToken(TZendraCssToken &token, bool skipWhitespace) {
    token.Reuse(ctkEnd);
    // Reuse keeps the text, but the consumers append to it, so the old one has to go.
    token.Text.clear();
    SkipComments();
    while (skipWhitespace && IsCssSpace(PeekByte(0))) {
        while (IsCssSpace(PeekByte(0)))
            ++Position;
        SkipComments();
    }
    // Taken after the skipping, so comments never enter the token's slice.
    size_t start = Position;
    int32_t c = Next();
    switch (c) {
    case 0:
        // Reuse has already set ctkEnd, and the end token gets no slice.
        return;
    case '\t':
    case '\n':
    case ' ':
        // A whole run becomes one token, though a comment inside the run splits it in two.
        while (IsCssSpace(PeekByte(0)))
            ++Position;
        token.Kind = ctkWhitespace;
        break;
    case '"':
    case '\'':
        ConsumeString(token, c);
        break;
    case '#':
        // Any name character is enough here: "#123" is a hash, but not an id hash, since a digit
        // cannot start an identifier.
        if (IsNameChar(PeekChar(0)) || StartsValidEscape(PeekByte(0), PeekByte(1))) {
            token.Kind = ctkHash;
            // Must be asked before the name is consumed, because it looks at the characters ahead
            // of the cursor.
            token.IsIdHash = WouldStartIdentifier(PeekChar(0), PeekChar(1), PeekChar(2));
            ConsumeIdentSequence(token.Text);
        } else {
            token.Kind = c;
        }
        break;
    case '+':
    case '.':
        if (WouldStartNumber(c, PeekChar(0), PeekChar(1))) {
            // The sign or dot goes back, since ConsumeNumeric parses the number from its first
            // character.
            Reconsume();
            ConsumeNumeric(token);
        } else {
            token.Kind = c;
        }
        break;
    case '-':
        // The order matters: "-->" also passes the identifier test by its "--", so it has to be
        // recognised before names are tried.
        if (WouldStartNumber(c, PeekChar(0), PeekChar(1))) {
            Reconsume();
            ConsumeNumeric(token);
        } else if (PeekByte(0) == '-' && PeekByte(1) == '>') {
            Position += 2;
            token.Kind = ctkCdc;
        } else if (WouldStartIdentifier(c, PeekChar(0), PeekChar(1))) {
            Reconsume();
            ConsumeIdentLike(token);
        } else {
            token.Kind = c;
        }
        break;
    case '<':
        if (PeekByte(0) == '!' && PeekByte(1) == '-' && PeekByte(2) == '-') {
            Position += 3;
            token.Kind = ctkCdo;
        } else {
            token.Kind = c;
        }
        break;
    case '@':
        if (WouldStartIdentifier(PeekChar(0), PeekChar(1), PeekChar(2))) {
            token.Kind = ctkAtKeyword;
            ConsumeIdentSequence(token.Text);
        } else {
            token.Kind = c;
        }
        break;
    case '\\':
        // A backslash before a newline is no escape and stands alone as a delimiter; otherwise it
        // begins a name.
        if (PeekByte(0) == '\n') {
            token.Kind = c;
        } else {
            Reconsume();
            ConsumeIdentLike(token);
        }
        break;
    default:
        if (IsDigit(c)) {
            Reconsume();
            ConsumeNumeric(token);
        } else if (IsNameStart(c)) {
            Reconsume();
            ConsumeIdentLike(token);
        } else {
            token.Kind = c;
        }
        break;
    }
    // "red" is spelled by its own text and stores no slice; "r\65 d" has the same text but differs
    // in the source, so its slice is kept.
    std::string_view slice(Text.data() + start, Position - start);
    if (!IsCssOwnSpelling(token, slice)) // such a token keeps no copy of its slice
        token.Source.assign(slice);
}

TZendraCssTokenList TokenizeCss(std::string_view text) {
    TZendraCssTokenList tokens;
    // Real sheets hold a token per three to four bytes. Reserving for the denser case spares the
    // copy into a list twice as large, and its pages are touched only as far as tokens come.
    tokens.reserve(text.size() / 3 + 1);
    TZendraCssTokenizer tokenizer(text);
    for (;;) {
        TZendraCssToken token = tokenizer.NextToken();
        // The end token stops the loop and is not part of the list.
        if (token.Kind == ctkEnd)
            return tokens;
        tokens.push_back(std::move(token));
    }
}

} // namespace zendra
