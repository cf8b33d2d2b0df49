/*
 * Tests the UTF-8 and character class helpers at the edges of their ranges, where an off-by-one
 * would show. Decoding, repair, stepping and appending work on byte offsets into a string.
 * Grapheme, Hangul and CJK checks then decide which characters belong together and where a line
 * may break. Expected offsets are in bytes, except that Utf8AdvanceUtf16 takes its distance in
 * UTF-16 units.
 */
#include "zendra_unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace zendra {
namespace {

TEST(ZendraUnicode, DecodeAtEveryBoundary) {
    // A faulty sequence yields U+FFFD and consumes only the bytes that could still have begun a
    // valid character. E0 80 is wrong at its second byte, so 1 is consumed; E2 82 41 is wrong at
    // its third, so 2 are, and the letter A is left for the next call. A real U+FFFD consumes 3,
    // which is how the two can be told apart.
    struct Case {
        const char *name;
        std::string bytes;
        int32_t cp;
        size_t consumed;
    } cases[] = {
        {"ascii", "A", 'A', 1},
        {"last one-byte", "\x7F", 0x7F, 1},
        {"first two-byte", "\xC2\x80", 0x80, 2},
        {"last two-byte", "\xDF\xBF", 0x7FF, 2},
        {"overlong lead C0", "\xC0\x80", 0xFFFD, 1},
        {"overlong lead C1", "\xC1\xBF", 0xFFFD, 1},
        {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
        {"overlong after E0", "\xE0\x80\x80", 0xFFFD, 1},
        {"overlong after E0 high", "\xE0\x9F\xBF", 0xFFFD, 1},
        {"euro", "\xE2\x82\xAC", 0x20AC, 3},
        {"before surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
        {"encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1},
        {"after surrogates", "\xEE\x80\x80", 0xE000, 3},
        {"literal replacement", "\xEF\xBF\xBD", 0xFFFD, 3},
        {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
        {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
        {"overlong after F0", "\xF0\x8F\xBF\xBF", 0xFFFD, 1},
        {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"above the last after F4", "\xF4\x90\x80\x80", 0xFFFD, 1},
        {"lead F5", "\xF5\x80\x80\x80", 0xFFFD, 1},
        {"lead FF", "\xFF", 0xFFFD, 1},
        {"lone continuation", "\x80", 0xFFFD, 1},
        {"bad second continuation", "\xE2\x82\x41", 0xFFFD, 2},
        {"bad third continuation", "\xF0\x9F\x98\x41", 0xFFFD, 3},
        {"cut off two-byte", "\xC3", 0xFFFD, 1},
        {"cut off three-byte", "\xE2\x82", 0xFFFD, 2},
        {"cut off four-byte", "\xF0\x9F\x98", 0xFFFD, 3},
    };
    for (const Case &c : cases) {
        size_t position = 0;
        EXPECT_EQ(Utf8DecodeChar(c.bytes, position), c.cp) << c.name;
        EXPECT_EQ(position, c.consumed) << c.name;
    }
    // At the end of the text the result is 0 and the position stays, so a caller must check the
    // position to tell this from a zero byte.
    size_t end = 1;
    EXPECT_EQ(Utf8DecodeChar("a", end), 0);
    EXPECT_EQ(end, 1u);
}

TEST(ZendraUnicode, RepairReplacesEachFaultySequence) {
    // The encoded surrogate gives three replacements because each of its bytes fails alone, while
    // a cut sequence such as F0 9F 98 gives one. Some literals are split because a hex escape
    // would otherwise swallow a following b or A as another digit.
    struct Case {
        const char *name;
        std::string in, out;
    } cases[] = {
        {"valid", "a\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"literal replacement stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        {"stray FF",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"cut sequence then ascii",
         "\xE2\x82"
         "A",
         "\xEF\xBF\xBD"
         "A"},
        {"cut at the end", "x\xF0\x9F\x98", "x\xEF\xBF\xBD"},
        {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"valid after fault", "\x80\xC3\xA9", "\xEF\xBF\xBD\xC3\xA9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Utf8Repair(c.in), c.out) << c.name;
}

TEST(ZendraUnicode, StepBackAndAdvanceUtf16) {
    std::string text = "a\xE2\x82\xAC"; // a, euro
    // Starts at the end of the text, one past the last byte of the euro sign.
    size_t p = 4;
    Utf8StepBack(text, p);
    EXPECT_EQ(p, 1u);
    Utf8StepBack(text, p);
    EXPECT_EQ(p, 0u);
    Utf8StepBack(text, p);
    EXPECT_EQ(p, 0u);
    // With no lead byte to find, stepping back must stop at the start of the string.
    std::string continuations = "\x80\x80";
    p = 2;
    Utf8StepBack(continuations, p);
    EXPECT_EQ(p, 0u);

    std::string wide = "a\xF0\x9F\x98\x80"
                       "b"; // a, U+1F600, b
    EXPECT_EQ(Utf8AdvanceUtf16(wide, 0, 1), 1u);
    // The emoji takes two UTF-16 units. A distance of 2 would end between them, so the result
    // moves past the whole character to 5, the same as for 3.
    EXPECT_EQ(Utf8AdvanceUtf16(wide, 0, 2), 5u);
    EXPECT_EQ(Utf8AdvanceUtf16(wide, 0, 3), 5u);
    EXPECT_EQ(Utf8AdvanceUtf16(wide, 0, 4), 6u);
    // A distance beyond the text stops at its end.
    EXPECT_EQ(Utf8AdvanceUtf16(wide, 0, 9), 6u);
    // A faulty byte counts as one unit and one byte.
    EXPECT_EQ(Utf8AdvanceUtf16("\xFF"
                               "a",
                               0, 1),
              1u);
}

TEST(ZendraUnicode, AppendCharAtEveryBoundary) {
    // Surrogates and values above 0x10FFFF append nothing, not a replacement character.
    struct Case {
        int32_t cp;
        std::string bytes;
    } cases[] = {
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xD800, ""},
        {0xDFFF, ""},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0x110000, ""},
    };
    for (const Case &c : cases) {
        // Existing text shows that the bytes are added at the end and that a refused value leaves
        // it unchanged.
        std::string text = "x";
        Utf8AppendChar(text, c.cp);
        EXPECT_EQ(text, "x" + c.bytes) << std::hex << c.cp;
    }
}

TEST(ZendraUnicode, GraphemeBoundaries) {
    const std::string ri = "\xF0\x9F\x87\xA9"; // a regional indicator, 4 bytes
    // Regional indicators join in pairs, so four of them, 16 bytes, break at 8. The joiner row
    // spans 4 + 3 + 4 = 11 bytes. Hangul holds together in the order L, V, T but not from T to L.
    // An offset at or past the end is returned as it is.
    struct Case {
        const char *name;
        std::string text;
        size_t from, want;
    } cases[] = {
        {"combining acute", "e\xCC\x81x", 0, 3},
        {"two indicator pairs", ri + ri + ri + ri, 0, 8},
        {"second pair", ri + ri + ri + ri, 8, 16},
        {"cr lf", "\r\nx", 0, 2},
        {"lf cr", "\n\rx", 0, 1},
        {"zero-width joiner", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9", 0, 11},
        {"hangul L V T", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 0, 9},
        {"hangul LV T", "\xEA\xB0\x80\xE1\x86\xA8", 0, 6},
        {"hangul T L", "\xE1\x86\xA8\xE1\x84\x80", 0, 3},
        {"thai spacing mark", "\xE0\xB8\x81\xE0\xB8\xB3", 0, 6},
        {"emoji modifier",
         "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBB"
         "a",
         0, 8},
        {"plain letters", "ab", 0, 1},
        {"last character", "ab", 1, 2},
        {"at the end", "ab", 2, 2},
        {"past the end", "ab", 7, 7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(NextGraphemeBoundary(c.text, c.from), c.want) << c.name;
}

TEST(ZendraUnicode, GraphemeExtendTable) {
    // The pairs around 0x300 to 0x36F and the last two of 0xE0100 to 0xE01F0 check both sides of a
    // range's edge.
    EXPECT_TRUE(IsGraphemeExtend(0x300));
    EXPECT_TRUE(IsGraphemeExtend(0x36F));
    EXPECT_FALSE(IsGraphemeExtend(0x370));
    EXPECT_FALSE(IsGraphemeExtend(0x2FF));
    EXPECT_TRUE(IsGraphemeExtend(0x200C));
    EXPECT_TRUE(IsGraphemeExtend(0x200D));
    EXPECT_TRUE(IsGraphemeExtend(0xFF9E));
    EXPECT_TRUE(IsGraphemeExtend(0xE0100));
    EXPECT_TRUE(IsGraphemeExtend(0xE01EF));
    EXPECT_FALSE(IsGraphemeExtend(0xE01F0));
    EXPECT_FALSE(IsGraphemeExtend(0x102B)); // a spacing mark the break rules leave out
    EXPECT_FALSE(IsGraphemeExtend('a'));
    // A negative value must be answered with false and not be used to look anything up.
    EXPECT_FALSE(IsGraphemeExtend(-1));
    EXPECT_STRNE(GraphemeTableUnicodeVersion(), "");
}

TEST(ZendraUnicode, HangulTypesAndJoins) {
    // The types are 1 for L, 2 for V, 3 for T, 4 for LV, 5 for LVT, 6 for a tone mark and 0 for
    // the rest. Each LV syllable is followed by 27 LVT ones, so the next LV after 0xAC00 is 0xAC00
    // + 28 = 0xAC1C.
    EXPECT_EQ(HangulSyllableType(0x1100), 1);
    EXPECT_EQ(HangulSyllableType(0xA97C), 1);
    EXPECT_EQ(HangulSyllableType(0x11A7), 2);
    EXPECT_EQ(HangulSyllableType(0x11A8), 3);
    EXPECT_EQ(HangulSyllableType(0xAC00), 4);
    EXPECT_EQ(HangulSyllableType(0xAC01), 5);
    EXPECT_EQ(HangulSyllableType(0xAC1C), 4);
    EXPECT_EQ(HangulSyllableType(0x302E), 6);
    // The first value after the last precomposed syllable.
    EXPECT_EQ(HangulSyllableType(0xD7A4), 0);
    // The order matters: a leading consonant joins a full syllable, but a syllable that already
    // has its final consonant takes no further vowel.
    EXPECT_TRUE(HangulJoins(0x1100, 0xAC01));
    EXPECT_TRUE(HangulJoins(0xAC00, 0x302F));
    EXPECT_FALSE(HangulJoins(0xAC01, 0x1161));
    EXPECT_FALSE(HangulJoins('a', 0x1161));
}

TEST(ZendraUnicode, CjkAndBreakClasses) {
    // Class 2 covers the Korean rows and is the same in both columns. The break class is 1 for
    // more characters than the CJK class, among them the zero-width space, the ideographic space
    // and 0x20000, so one function cannot stand in for the other.
    struct Case {
        int32_t cp;
        int cjk, brk;
    } cases[] = {
        {0x41, 0, 0},   {0x10FF, 0, 0}, {0x3042, 1, 1},  {0x4E00, 1, 1},  {0xFF01, 1, 1},
        {0xAC00, 2, 2}, {0x3131, 2, 2}, {0xFFA0, 2, 2},  {0x200B, 0, 1},  {0x3000, 0, 1},
        {0xF900, 0, 1}, {0xFF66, 0, 1}, {0x20000, 0, 1}, {0x40000, 0, 0}, {0x1100, 2, 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GetCjkClass(c.cp), c.cjk) << std::hex << c.cp;
        EXPECT_EQ(GetBreakClass(c.cp), c.brk) << std::hex << c.cp;
    }
}

} // namespace
} // namespace zendra
