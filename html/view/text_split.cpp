/*
 * Walks UTF-8 text once and hands its pieces to the callback in order, as views into the caller's
 * text that together cover all of it. The pending word runs from pieceStart and is flushed before
 * a space piece, at a class change and at the end.
 */
#include "text_split.h"

#include "zendra_unicode.h"

namespace zendra {

namespace {

bool IsBlank(int32_t c) {
    return c == ' ' || c == '\t';
}

bool IsWhiteSpace(int32_t c) {
    return IsBlank(c) || c == '\n' || c == '\r' || c == '\f';
}

} // namespace

void SplitTextPieces(std::string_view text, TZendraSplitCallback callback, void *context) {
    size_t pieceStart = 0, position = 0;
    int32_t previous = 0;
    int previousClass = -1; // nothing pending
    // An empty piece makes no callback, so flushing twice at one place is harmless.
    auto flush = [&](size_t end) {
        if (end > pieceStart)
            callback(text.substr(pieceStart, end - pieceStart), spWord, context);
        pieceStart = end;
        previousClass = -1;
    };
    while (position < text.size()) {
        const size_t start = position;
        const int32_t c = Utf8DecodeChar(text, position);
        if (IsWhiteSpace(c)) {
            flush(start);
            // Only blanks and tabs are gathered: "a \t\nb" gives "a", " \t", "\n" and "b".
            if (IsBlank(c))
                while (position < text.size() && IsBlank(text[position]))
                    ++position;
            callback(text.substr(start, position - start), spSpace, context);
            pieceStart = position;
            continue;
        }
        const int cjk = GetCjkClass(c);
        if (previousClass >= 0 && (cjk != previousClass || (cjk == 2 && !HangulJoins(previous, c))))
            flush(start);
        previous = c;
        previousClass = cjk;
        if (cjk == 1)
            flush(position);
    }
    flush(position);
}

} // namespace zendra
