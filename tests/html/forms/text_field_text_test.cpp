// The text arithmetic of text fields.
#include <gtest/gtest.h>

#include "text_field_text.h"

namespace zendra {
namespace {

TEST(TextFieldText, CharacterSteps) {
    // Positions are byte offsets: the characters take 1, 2, 3 and 4 bytes, so they start at 0, 1,
    // 3 and 6 and the text ends at 10.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // a é € 😀
    EXPECT_EQ(Utf8NextCharPos(text, 0), 1);
    EXPECT_EQ(Utf8NextCharPos(text, 1), 3);
    EXPECT_EQ(Utf8NextCharPos(text, 3), 6);
    EXPECT_EQ(Utf8NextCharPos(text, 6), 10);
    // At either end a step stays where it is: 10 gives 10, and 0 gives 0 going back.
    EXPECT_EQ(Utf8NextCharPos(text, 10), 10);
    EXPECT_EQ(Utf8PrevCharPos(text, 10), 6);
    EXPECT_EQ(Utf8PrevCharPos(text, 3), 1);
    EXPECT_EQ(Utf8PrevCharPos(text, 0), 0);
    EXPECT_EQ(Utf8CharCount(text), 4);
    EXPECT_EQ(Utf8CharCount("\xF0\x9F"), 1); // a sequence cut at the end is one character
    // The length is in characters, the result in whole sequences: 2 characters are 3 bytes here.
    EXPECT_EQ(Utf8Prefix(text, 2), "a\xC3\xA9");
}

TEST(TextFieldText, SeparatorsBreaksAndSizes) {
    EXPECT_TRUE(IsWordSeparator("a,b", 1));
    EXPECT_FALSE(IsWordSeparator("a-b", 1));
    EXPECT_FALSE(IsWordSeparator("\xC3\xA9", 0));
    // The position just past the text counts as a separator, so a word may end there.
    EXPECT_TRUE(IsWordSeparator("ab", 2));
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc", false, {}), "abc");
    // A CR LF pair is one break and yields one space, not two.
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc", false, " "), "a b c");
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc", true, " "), "a\nb\nc");
    EXPECT_EQ(NormalizeLineBreaks("a\nb", true, " "), "a\nb");
    struct TCase {
        const char *Text;
        int32_t Value;
    };
    // 7 is the fallback for whatever is not a positive whole number; 5000 is cut to 1000. The
    // first entry names TCase so that the list's type can be deduced.
    for (const TCase &c : {TCase{"5", 5}, {"0", 7}, {"-3", 7}, {"4.5", 7}, {"", 7}, {"5000", 1000}})
        EXPECT_EQ(ParseSizeAttribute(c.Text, 7), c.Value) << c.Text;
}

} // namespace
} // namespace zendra
