// The platform layer's one UTF-8/UTF-16 conversion: round trips, and refusals of what
// would not convert back.
#include <gtest/gtest.h>

#include "platform_text/utf.h"

namespace {

// Checks the two conversions against fixed byte strings: Utf8ToUtf16 refuses malformed input, and
// Utf16ToUtf8 refuses unpaired surrogates unless it is given a substitute character.
TEST(Utf, Utf8RefusesBrokenSequences) {
    // In order: two sequences cut short, an overlong slash, the encoded surrogate U+D800, a
    // five-byte form, a stray continuation byte, and U+110000, one past the last code point.
    const char *bad[] = {"\xc3",  "\xe2\x82",        "\xc0\xaf", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80",
                         "a\x80", "\xf4\x90\x80\x80"};
    std::u16string out;
    for (const char *text : bad)
        EXPECT_FALSE(tvplatform::Utf8ToUtf16(text, out)) << text;
    ASSERT_TRUE(tvplatform::Utf8ToUtf16("\xf0\x9f\x98\x80x", out));
    EXPECT_EQ(out, u"\U0001F600x");
}

// Text that converts must come back unchanged. Each unpaired surrogate becomes one '?', so a
// reversed pair gives two.
TEST(Utf, Utf16RoundTripsAndUnpairedSurrogatesFailOrAreSubstituted) {
    struct Case {
        const char *Name;
        std::u16string Text;
        bool Converts;
        std::string Substituted; // with '?' for unpaired surrogates
    } cases[] = {
        {"every length", u"a\u00e9\u20ac\U0001F600", true, "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"lone high", std::u16string(u"x") + (char16_t)0xD800, false, "x?"},
        {"lone low", std::u16string(1, (char16_t)0xDC00) + u"y", false, "?y"},
        {"reversed pair", std::u16string{(char16_t)0xDC00, (char16_t)0xD800}, false, "??"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string out;
        EXPECT_EQ(tvplatform::Utf16ToUtf8(c.Text, out), c.Converts);
        if (c.Converts) {
            std::u16string back;
            ASSERT_TRUE(tvplatform::Utf8ToUtf16(out, back));
            EXPECT_EQ(back, c.Text);
        }
        // The same out is used again and must be replaced, not appended to.
        ASSERT_TRUE(tvplatform::Utf16ToUtf8(c.Text, out, '?'));
        EXPECT_EQ(out, c.Substituted);
    }
}

} // namespace
