/*
 * Runs PxMatchPattern in its ignore-case mode over a table of texts and patterns, then over
 * arguments it has to turn down.
 */
#include "pattern.h"

#include "kernel_fixture.h"

namespace {

class PatternTest : public KernelTest {};

TEST_F(PatternTest, MatchIgnoringCase)
{
    struct Case {
        const char16_t *text;
        const char16_t *pattern;
        bool match;
    };
    // "?" takes one character, so "?:" fits "E:" but not "E:x". The empty text matches "?" while
    // "A" fails "A?", and ">" takes the last character of "ab".
    const Case cases[] = {
        {u"E:", u"?:", true},       {u"e:", u"?:", true},     {u"E:x", u"?:", false},
        {u"", u"*", true},          {u"A", u"A?", false},     {u"Auto", u"a*", true},
        {u"xAutoY", u"*auto*", true}, {u"abc", u"a*c", true}, {u"abd", u"a*c", false},
        {u"aXbXc", u"a*b*c", true}, {u"", u"?", true},        {u"", u"a", false},
        {u"abc", u"*", true},       {u"ab", u"a>", true},
    };
    for (const Case &c : cases) {
        UNICODE_STRING text, pattern;
        RtlInitUnicodeString(&text, reinterpret_cast<PCWSTR>(c.text));
        RtlInitUnicodeString(&pattern, reinterpret_cast<PCWSTR>(c.pattern));
        EXPECT_EQ(PxMatchPattern(&text, &pattern, PX_MATCH_IGNORE_CASE) != FALSE, c.match)
            << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)) << " / "
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    }
}

TEST_F(PatternTest, PatternTooShortOrOdd)
{
    UNICODE_STRING text = RTL_CONSTANT_STRING(u"a");
    UNICODE_STRING empty = RTL_CONSTANT_STRING(u"");
    // Length counts bytes, so 1 is half a UTF-16 character. "*" matches other texts, even the
    // empty one, so FALSE here shows that the odd length is refused.
    UNICODE_STRING odd = {1, 2, const_cast<PWSTR>(u"*")};
    EXPECT_FALSE(PxMatchPattern(&text, &empty, PX_MATCH_IGNORE_CASE));
    EXPECT_FALSE(PxMatchPattern(&text, &odd, PX_MATCH_IGNORE_CASE));
    EXPECT_FALSE(PxMatchPattern(nullptr, &text, PX_MATCH_IGNORE_CASE));
}

} // namespace
