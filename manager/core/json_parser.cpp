// The recursive-descent parser: one function per kind of value, positions kept as it reads.
#include "json.h"

namespace mgr {
namespace {

// Reads the text once from left to right, with Index, Line and Column advanced together by Next.
// ParseValue picks a function by the first character, and ParseContainer calls back into it for
// nested values. Errors leave through Fail as exceptions, and the unique_ptr of each unfinished
// node frees the partial tree.
class TJsonParser {
public:
    TJsonParser(const std::u16string &text, int maxDepth) : Text(text), MaxDepth(maxDepth) { ScanForNull(); }

    std::unique_ptr<TJsonNode> ParseDocument() {
        // A leading byte-order mark is skipped but still counts as one character in positions and
        // columns.
        if (Peek() == 0xFEFF)
            Next();
        SkipWhiteSpace();
        std::unique_ptr<TJsonNode> value = ParseValue();
        SkipWhiteSpace();
        // Exactly one value is allowed, so "1 2" fails at the 2.
        if (!AtEnd())
            Fail("Unexpected text after JSON value");
        return value;
    }

private:
    // Held by reference, so the text must outlive the parser; ParseJson uses both within one call.
    const std::u16string &Text;
    size_t Index = 0; // of the next character
    int Line = 1, Column = 1;
    int Depth = 0;
    int MaxDepth;
    // Whether the last character read was a carriage return, so that CR LF counts as one line
    // break.
    bool AfterCr = false;

    [[noreturn]] void Fail(const std::string &detail) const {
        // Points at the next unread character, not at the last one consumed; the index is made
        // 1-based.
        throw EJsonParseError(detail, (int)Index + 1, Line, Column);
    }

    // Runs before parsing so that a zero from Peek can only mean the end of the text.
    void ScanForNull() {
        int line = 1, column = 1;
        for (size_t i = 0; i < Text.size(); ++i) {
            if (Text[i] == 0)
                throw EJsonParseError("Raw null character is not allowed", (int)i + 1, line, column);
            if (Text[i] == u'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
    }

    bool AtEnd() const { return Index >= Text.size(); }
    char16_t Peek(size_t ahead = 0) const { return Index + ahead < Text.size() ? Text[Index + ahead] : 0; }

    // Consumes one UTF-16 unit, so a surrogate pair advances the column by two. For CR LF the CR
    // raises the line and the LF only resets the column.
    char16_t Next() {
        if (AtEnd())
            return 0;
        char16_t c = Text[Index++];
        if (c == u'\r') {
            ++Line;
            Column = 1;
        } else if (c == u'\n') {
            if (!AfterCr)
                ++Line;
            Column = 1;
        } else {
            ++Column;
        }
        AfterCr = c == u'\r';
        return c;
    }

    void SkipWhiteSpace() {
        for (char16_t c = Peek(); !AtEnd() && (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'); c = Peek())
            Next();
    }

    static bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

    std::unique_ptr<TJsonNode> ParseValue() {
        char16_t c = Peek();
        if (AtEnd())
            Fail("Expected JSON value");
        if (c == u'"') {
            auto node = std::make_unique<TJsonNode>(TJsonKind::String);
            node->Text = ParseString();
            return node;
        }
        if (c == u'-' || IsDigit(c))
            return ParseNumber();
        if (c == u'[')
            return ParseContainer(TJsonKind::Array);
        if (c == u'{')
            return ParseContainer(TJsonKind::Object);
        if (c == u't')
            return ParseLiteral(u"true", TJsonKind::Boolean);
        if (c == u'f')
            return ParseLiteral(u"false", TJsonKind::Boolean);
        if (c == u'n')
            return ParseLiteral(u"null", TJsonKind::Null);
        Fail("Expected JSON value");
    }

    std::unique_ptr<TJsonNode> ParseLiteral(const std::u16string &word, TJsonKind kind) {
        // compare clips the range at the end of the text, so a cut-off word such as "tru" is
        // unequal rather than out of bounds. What follows the word is left to the caller: "truex"
        // fails there at the x.
        if (Text.compare(Index, word.size(), word) != 0)
            Fail("Invalid literal");
        for (size_t i = 0; i < word.size(); ++i)
            Next();
        auto node = std::make_unique<TJsonNode>(kind);
        if (kind == TJsonKind::Boolean)
            node->Text = word;
        return node;
    }

    // Only checks the syntax while advancing; the value is kept as the source text between start
    // and Index, so no precision is lost.
    std::unique_ptr<TJsonNode> ParseNumber() {
        size_t start = Index;
        if (Peek() == u'-')
            Next();
        if (Peek() == u'0') {
            Next();
            // JSON allows a zero only as the whole integer part: 01 fails at position 2, while 0.1
            // goes on to the fraction.
            if (IsDigit(Peek()))
                Fail("Leading zero in number");
        } else if (IsDigit(Peek()) && !AtEnd()) {
            while (IsDigit(Peek()) && !AtEnd())
                Next();
        } else {
            Fail("Invalid number");
        }
        if (Peek() == u'.' && !AtEnd()) {
            Next();
            if (!IsDigit(Peek()) || AtEnd())
                Fail("Fraction requires a digit");
            while (IsDigit(Peek()) && !AtEnd())
                Next();
        }
        if ((Peek() == u'e' || Peek() == u'E') && !AtEnd()) {
            Next();
            if (Peek() == u'+' || Peek() == u'-')
                Next();
            if (!IsDigit(Peek()) || AtEnd())
                Fail("Exponent requires a digit");
            while (IsDigit(Peek()) && !AtEnd())
                Next();
        }
        auto node = std::make_unique<TJsonNode>(TJsonKind::Number);
        node->Text = Text.substr(start, Index - start);
        return node;
    }

    // Four hexadecimal digits after "\u".
    char16_t ParseHexUnit() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char16_t c = Peek();
            uint32_t digit;
            if (c >= u'0' && c <= u'9')
                digit = c - u'0';
            else if (c >= u'a' && c <= u'f')
                digit = c - u'a' + 10;
            else if (c >= u'A' && c <= u'F')
                digit = c - u'A' + 10;
            else
                Fail("Invalid Unicode escape");
            Next();
            // Shifts in four bits per digit: 00e9 gives 0, 0, 0xE and then 0xE9. Four digits fit
            // exactly in the 16-bit result.
            value = value << 4 | digit;
        }
        return (char16_t)value;
    }

    static bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
    static bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

    // Returns the decoded content without its quotes. Surrogates are checked as they are read, so
    // parsed strings hold only whole pairs and can be written back by WriteEscaped.
    std::u16string ParseString() {
        if (Peek() != u'"')
            Fail("Expected string");
        Next();
        std::u16string out;
        for (;;) {
            if (AtEnd())
                Fail("Unterminated string");
            char16_t c = Peek();
            if (c == u'"') {
                Next();
                return out;
            }
            if (c < 0x20)
                Fail("Unescaped control character in string");
            if (c != u'\\') {
                Next();
                if (IsHigh(c)) {
                    // The partner must be a raw low surrogate as well; an escaped one after a raw
                    // high half is refused.
                    if (!IsLow(Peek()) || AtEnd())
                        Fail("Unpaired high surrogate");
                    out += c;
                    out += Next();
                } else if (IsLow(c)) {
                    Fail("Unpaired low surrogate");
                } else {
                    out += c;
                }
                continue;
            }
            Next();
            if (AtEnd())
                Fail("Unterminated string");
            char16_t e = Next();
            switch (e) {
            case u'"':
            case u'\\':
            case u'/':
                out += e;
                break;
            case u'b':
                out += u'\b';
                break;
            case u'f':
                out += u'\f';
                break;
            case u'n':
                out += u'\n';
                break;
            case u'r':
                out += u'\r';
                break;
            case u't':
                out += u'\t';
                break;
            case u'u': {
                char16_t unit = ParseHexUnit();
                if (IsHigh(unit)) {
                    if (Peek() != u'\\' || Peek(1) != u'u')
                        Fail("High surrogate must be followed by a low surrogate");
                    Next();
                    Next();
                    char16_t low = ParseHexUnit();
                    if (!IsLow(low))
                        Fail("High surrogate must be followed by a low surrogate");
                    out += unit;
                    out += low;
                } else if (IsLow(unit)) {
                    Fail("Unpaired low surrogate");
                } else {
                    out += unit;
                }
                break;
            }
            default:
                Fail("Invalid string escape");
            }
        }
    }

    // Lowers the depth on every way out of ParseContainer, including early returns and exceptions.
    struct DepthGuard {
        int &Depth;
        ~DepthGuard() { --Depth; }
    };

    // Reads an array or object from its opening bracket, which ParseValue has seen but not
    // consumed.
    std::unique_ptr<TJsonNode> ParseContainer(TJsonKind kind) {
        bool object = kind == TJsonKind::Object;
        char16_t close = object ? u'}' : u']';
        Next();
        ++Depth;
        DepthGuard guard{Depth};
        // The limit bounds the recursion of the parser and of later walks over the tree. With a
        // limit of 1, [] passes and [[]] fails, since the inner bracket raises the depth to 2.
        if (Depth > MaxDepth)
            Fail("Maximum nesting depth exceeded");
        auto node = std::make_unique<TJsonNode>(kind);
        SkipWhiteSpace();
        // Only here may the closing bracket come without a value before it, which allows empty
        // containers.
        if (Peek() == close && !AtEnd()) {
            Next();
            return node;
        }
        for (;;) {
            std::u16string name;
            if (object) {
                if (Peek() != u'"' || AtEnd())
                    Fail("Expected object member name");
                name = ParseString();
                SkipWhiteSpace();
                if (Peek() != u':' || AtEnd())
                    Fail("Expected colon after object member name");
                Next();
                SkipWhiteSpace();
            }
            // The child is parsed completely before it is linked, so children appear in source
            // order. Repeated member names are all kept.
            node->AddChild(ParseValue(), name, object);
            SkipWhiteSpace();
            if (Peek() == close && !AtEnd()) {
                Next();
                return node;
            }
            if (Peek() != u',' || AtEnd())
                Fail(object ? "Expected comma or closing brace" : "Expected comma or closing bracket");
            Next();
            // After a comma the loop demands another item, so [1,] fails at the bracket with
            // "Expected JSON value".
            SkipWhiteSpace();
        }
    }
};

} // namespace

std::unique_ptr<TJsonNode> ParseJson(const std::u16string &text, int maxDepth) {
    TJsonParser parser(text, maxDepth);
    return parser.ParseDocument();
}

} // namespace mgr
