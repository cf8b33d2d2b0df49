// How the host splits text into pieces for line breaking, and the caret index under an x offset
// measured with a real font.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "native_container.h"
#include "text_split.h"
#include "text_offset.h"

namespace zendra {
namespace {

// Pieces as "word" and "[space]" in order.
std::vector<std::string> Split(std::string_view text) {
    std::vector<std::string> pieces;
    SplitTextPieces(
        text,
        [](std::string_view piece, int32_t kind, void *context) {
            auto &out = *static_cast<std::vector<std::string> *>(context);
            std::string text(piece);
            if (kind == spSpace)
                text.insert(0, 1, '[').push_back(']');
            out.push_back(std::move(text));
        },
        &pieces);
    return pieces;
}

TEST(TextSplit, PiecesAreWordsBlankRunsLineBreaksAndSingleIdeographs) {
    using V = std::vector<std::string>;
    const struct {
        const char *Text;
        V Pieces;
    } cases[] = {
        {"one  two", V{"one", "[  ]", "two"}},
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", V{"\xE6\x97\xA5", "\xE6\x9C\xAC", "\xE8\xAA\x9E"}},
        {"a\n\nb", V{"a", "[\n]", "[\n]", "b"}},
        {"a \t b", V{"a", "[ \t ]", "b"}},
        {"a\r\f", V{"a", "[\r]", "[\f]"}},
        {"ab\xE6\x97\xA5"
         "cd",
         V{"ab", "\xE6\x97\xA5", "cd"}},
        // Hangul syllables do not join one another: each is a piece; a leading consonant and a
        // vowel join into one.
        {"\xED\x95\x9C\xEA\xB8\x80", V{"\xED\x95\x9C", "\xEA\xB8\x80"}},
        {"\xE1\x84\x92\xE1\x85\xA1", V{"\xE1\x84\x92\xE1\x85\xA1"}},
        {"x\xED\x95\x9C", V{"x", "\xED\x95\x9C"}},
        {"", V{}},
        {"  ", V{"[  ]"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Split(c.Text), c.Pieces) << c.Text;
}

TEST(CaretIndex, ClosestCharacterBoundaryUnderX) {
    TZendraCairoCanvas canvas;
    TZendraNativeContainer host(&canvas);
    TZendraFontDescription d;
    InitFontDescription(d);
    d.Family = "DejaVu Sans";
    d.Size = 16;
    TZendraFontMetrics metrics;
    void *font = reinterpret_cast<void *>(uintptr_t(canvas.CreateFont(d, metrics)));
    ASSERT_NE(font, nullptr);
    const std::string text = "W\xC3\xA9i"; // W, e acute (two bytes), i
    const float w = host.TextWidth("W", font), we = host.TextWidth("W\xC3\xA9", font);
    const float all = host.TextWidth(text, font);
    const struct {
        float X;
        size_t Index;
    } cases[] = {
        {-5, 0}, {0, 0}, {w * 0.4f, 0}, {w * 0.6f, 1}, {(w + we) / 2 + 0.5f, 3}, {all - 0.1f, 4}, {all + 100, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CharIndexAtX(host, text, font, c.X), c.Index) << c.X;
    host.DeleteFont(font);
}

} // namespace
} // namespace zendra
