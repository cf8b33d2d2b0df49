// The CSS tokenizer: UTF-8 text to a flat list of tokens, following the tokenizer of CSS Syntax
// Level 3 with the engine's own forms: the punctuation tokens are delimiters, whitespace is kind
// 32, numbers are bounded 32-bit floats, every code point from U+0080 up starts a name, and each
// token keeps the source slice it was read from. It never fails: malformed input still yields
// tokens (bad strings, bad urls, delimiters, U+FFFD).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "css_token.h"

namespace zendra {

// NUL becomes U+FFFD; FF, CR and CR LF become LF. Returns false (out untouched) when the text
// holds none of them and can be used as it is.
bool PreprocessCss(std::string_view text, std::string &out);

class TZendraCssTokenizer {
public:
    // Reads the text in place unless it needs preprocessing: it must outlive the tokenizer.
    explicit TZendraCssTokenizer(std::string_view text);
    // Text may point into Preprocessed.
    TZendraCssTokenizer(const TZendraCssTokenizer &) = delete;
    TZendraCssTokenizer &operator=(const TZendraCssTokenizer &) = delete;

    // The next token; kind ctkEnd at the end of the input, and on every call after it.
    TZendraCssToken NextToken();
    // The same into a token given, whose strings and lists keep their storage for the next. With
    // skipWhitespace, whitespace is passed over as comments are, for a reader that drops it.
    void ReadToken(TZendraCssToken &token, bool skipWhitespace = false);

private:
    int32_t Next();
    void Reconsume();
    int32_t PeekChar(size_t ahead) const; // 0-based count of code points ahead of Position
    // 0 past the end.
    unsigned char PeekByte(size_t ahead) const {
        return Position + ahead < Length ? uint8_t(Text[Position + ahead]) : 0;
    }

    // Passes over the comments at Position, if any.
    void SkipComments() {
        if (PeekByte(0) == '/')
            SkipCommentsAt();
    }
    void SkipCommentsAt();
    int32_t ConsumeEscape();
    void ConsumeIdentSequence(std::string &out);
    void ConsumeString(TZendraCssToken &token, int32_t quote);
    void ConsumeNumeric(TZendraCssToken &token);
    void ConsumeIdentLike(TZendraCssToken &token);
    void ConsumeUrl(TZendraCssToken &token);
    void ConsumeBadUrlRemnants();

    std::string Preprocessed; // the input with NUL, FF and CR replaced, when it held any
    std::string_view Text;    // the input, or Preprocessed
    size_t Length = 0;        // of Text
    size_t Position = 0;      // 0-based byte index of the next code point
    size_t LastPosition = 0;  // where the code point read last began, for reconsuming
    int32_t Current = 0;      // the code point read last; 0 at the end of the input
};

// The tokens of the text in input order, without the end token.
TZendraCssTokenList TokenizeCss(std::string_view text);

} // namespace zendra
