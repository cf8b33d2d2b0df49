// The JSON library: the parser's refusals with their positions, the writer's two layouts, round
// trips, depth limits and the UTF-8 and UTF-16 conversions.
#include <algorithm>
#include <gtest/gtest.h>

#include <sstream>

#include "json.h"
#include "wide_text.h"
#include "xmljson_common.h"

namespace mgr {
namespace {

// Runs the JSON library from text to tree and back and compares the results as plain strings. Test
// text is widened to UTF-16, parsed into a TJsonDocument whose Root is the tree, and written back
// through WriteToString and Narrow. Bad text shows up as EJsonParseError with a detail and a
// position, misuse of a node or document as EJsonError. The last tests go to the UTF-8
// conversions, which report malformed input as EXmlJsonUnicodeError.
std::u16string U(const std::string &text) {
    return Wide(text);
}

std::string Compact(const std::string &text) {
    TJsonDocument document;
    document.Parse(U(text));
    return Narrow(document.Root->WriteToString(false));
}

// Text is a C string and ends at its first null, so input with a raw null needs a test of its own.
// Line and Column count from 1.
struct RefusalCase {
    const char *Text;
    const char *Detail;
    int Line, Column;
};

TEST(Json, SyntaxErrorsNameTheFaultAndItsPosition) {
    const RefusalCase cases[] = {
        {"01", "Leading zero in number", 1, 2},
        {"1.", "Fraction requires a digit", 1, 3},
        {"1e+", "Exponent requires a digit", 1, 4},
        {"-", "Invalid number", 1, 2},
        {"[1,]", "Expected JSON value", 1, 4},
        {"{\"a\":1,}", "Expected object member name", 1, 8},
        {"{\"a\" 1}", "Expected colon after object member name", 1, 6},
        {"{\"a\":1 2}", "Expected comma or closing brace", 1, 8},
        {"[1 2]", "Expected comma or closing bracket", 1, 4},
        {"tru", "Invalid literal", 1, 1},
        {"nul", "Invalid literal", 1, 1},
        {"1 2", "Unexpected text after JSON value", 1, 3},
        {"", "Expected JSON value", 1, 1},
        {"\"abc", "Unterminated string", 1, 5},
        {"\"a\tb\"", "Unescaped control character in string", 1, 3},
        {"\"\\x\"", "Invalid string escape", 1, 4},
        {"\"\\u12G4\"", "Invalid Unicode escape", 1, 6},
        {"\"\\uD800\"", "High surrogate must be followed by a low surrogate", 1, 8},
        {"\"\\uD800\\u0041\"", "High surrogate must be followed by a low surrogate", 1, 14},
        {"\"\\uDC00\"", "Unpaired low surrogate", 1, 8},
        {"[\r\n1,\r\n]", "Expected JSON value", 3, 1},
        {"[\n\n  x]", "Expected JSON value", 3, 3},
    };
    for (const RefusalCase &c : cases) {
        TJsonDocument document;
        try {
            document.Parse(U(c.Text));
            ADD_FAILURE() << c.Text << " parsed";
        } catch (const EJsonParseError &error) {
            EXPECT_EQ(error.Detail, c.Detail) << c.Text;
            EXPECT_EQ(error.Line, c.Line) << c.Text;
            EXPECT_EQ(error.Column, c.Column) << c.Text;
            EXPECT_EQ(std::string(error.what()), std::string(c.Detail) + " at line " + std::to_string(c.Line) +
                                                     ", column " + std::to_string(c.Column));
        }
    }
}

TEST(Json, RawSurrogatesAndNullsAreRefused) {
    TJsonDocument document;
    // A lone surrogate cannot be written in a literal, so the text is put together unit by unit.
    std::u16string lone = u"\"a";
    lone += (char16_t)0xD800;
    lone += u"b\"";
    EXPECT_THROW(document.Parse(lone), EJsonParseError);
    std::u16string low = u"\"";
    low += (char16_t)0xDC00;
    low += u"\"";
    EXPECT_THROW(document.Parse(low), EJsonParseError);
    std::u16string paired = u"\"";
    paired += (char16_t)0xD83D;
    paired += (char16_t)0xDE00;
    paired += u"\"";
    document.Parse(paired);
    EXPECT_EQ(document.Root->Text.size(), 2u);
    std::u16string withNull = u"[1,\n 2";
    // The null is added as a single unit, because appending a literal would stop at it. Position
    // counts from 1 over the whole text: six units come before the null, so it is 7, while the
    // column restarts after the line feed and is 3.
    withNull += (char16_t)0;
    withNull += u"]";
    try {
        document.Parse(withNull);
        ADD_FAILURE();
    } catch (const EJsonParseError &error) {
        EXPECT_EQ(error.Detail, "Raw null character is not allowed");
        EXPECT_EQ(error.Line, 2);
        EXPECT_EQ(error.Column, 3);
        EXPECT_EQ(error.Position, 7);
    }
}

// Parse replaces Root only on success, so a caller can go on using the last good tree after a
// refusal.
TEST(Json, AFailedParseKeepsTheOldRoot) {
    TJsonDocument document;
    document.Parse(u"[1]");
    EXPECT_THROW(document.Parse(u"[1,"), EJsonParseError);
    ASSERT_TRUE(document.Root);
    EXPECT_EQ(Narrow(document.Root->WriteToString(false)), "[1]");
}

TEST(Json, PrettyAndCompactLayouts) {
    TJsonDocument document;
    document.Parse(u"[1,2]");
    EXPECT_EQ(Narrow(document.Root->WriteToString(true)), "[\n  1,\n  2\n]");
    EXPECT_EQ(Narrow(document.Root->WriteToString(false)), "[1,2]");
    document.Parse(u"{\"a\":[]}");
    EXPECT_EQ(Narrow(document.Root->WriteToString(true)), "{\n  \"a\": []\n}");
    document.Parse(u" { \"a\" : { \"b\" : [ true , null , \"x\" ] } , \"c\" : {} } ");
    EXPECT_EQ(Narrow(document.Root->WriteToString(false)), "{\"a\":{\"b\":[true,null,\"x\"]},\"c\":{}}");
    EXPECT_EQ(Narrow(document.Root->WriteToString(true)),
              "{\n  \"a\": {\n    \"b\": [\n      true,\n      null,\n      \"x\"\n    ]\n  },\n  \"c\": {}\n}");
}

TEST(Json, NumbersKeepTheirTextAndConvertOnlyWhenWhole) {
    EXPECT_EQ(Compact("1.50"), "1.50");
    EXPECT_EQ(Compact("-0.0e-07"), "-0.0e-07");
    TJsonDocument document;
    // Conversion goes by the written form, so 1.0 and 1e3 are refused though their values are
    // whole. The last two numbers are the largest unsigned 64-bit value and one more than the
    // largest signed one.
    document.Parse(u"[1.0, 1e3, -5, 18446744073709551615, 9223372036854775808]");
    EXPECT_THROW(document.Root->GetChild(0)->AsInt64(), EJsonError);
    EXPECT_THROW(document.Root->GetChild(1)->AsInt64(), EJsonError);
    EXPECT_EQ(document.Root->GetChild(2)->AsInt64(), -5);
    EXPECT_THROW(document.Root->GetChild(2)->AsUInt64(), EJsonError);
    EXPECT_EQ(document.Root->GetChild(3)->AsUInt64(), UINT64_MAX);
    EXPECT_THROW(document.Root->GetChild(4)->AsInt64(), EJsonError);
    EXPECT_THROW(document.Root->GetChild(5), EJsonError);
    EXPECT_THROW(document.Root->GetChild(-1), EJsonError);
    TJsonNode number(TJsonKind::Number);
    for (const char16_t *bad : {u"", u"-", u"01", u"1.", u".5", u"1e", u"+1", u"1 "})
        EXPECT_THROW(number.SetNumber(bad), EJsonError) << Narrow(bad);
    number.SetNumber(u"-12.5E+3");
    EXPECT_EQ(number.Text, u"-12.5E+3");
}

TEST(Json, StringsEscapeWhatTheyMust) {
    TJsonNode text(TJsonKind::String);
    text.SetString(std::u16string(u"\x01\b\t\n\f\r\"\\/") + u"\u00e9");
    EXPECT_EQ(Narrow(text.WriteToString(false)), "\"\\u0001\\b\\t\\n\\f\\r\\\"\\\\/\u00e9\"");
    EXPECT_EQ(EncodeUtf8(u"\u00e9").size(), 2u);
    TJsonNode lone(TJsonKind::String);
    // SetString accepts the unpaired surrogate; the refusal comes only when the node is written.
    lone.SetString(std::u16string(1, (char16_t)0xD800));
    EXPECT_THROW(lone.WriteToString(false), EJsonError);
    EXPECT_EQ(Compact("\"\\u00e9\\uD83D\\uDE00\\/\""), "\"\u00e9\U0001F600/\"");
}

TEST(Json, DepthIsLimited) {
    TJsonDocument document;
    document.MaxDepth = 2;
    // Only containers count towards the depth: the number inside two arrays fits a limit of 2.
    document.Parse(u"[[1]]");
    try {
        document.Parse(u"[[[1]]]");
        ADD_FAILURE();
    } catch (const EJsonParseError &error) {
        EXPECT_EQ(error.Detail, "Maximum nesting depth exceeded");
    }
    // The depth is given back when a container ends.
    document.Parse(u"[[1],[2],{\"a\":3}]");
    document.MaxDepth = 0;
    EXPECT_THROW(document.Parse(u"1"), EJsonError);
    TJsonDocument deep;
    // This runs at the default limit. The text would be refused at its end anyway; the point is
    // that so many open brackets end in an exception and not in an exhausted stack.
    std::u16string text(100000, u'[');
    EXPECT_THROW(deep.Parse(text), EJsonParseError);
}

TEST(Json, BuildersCheckWhereAChildGoes) {
    TJsonDocument document;
    TJsonNode *root = document.NewRoot(TJsonKind::Object);
    // A child of an object needs a name and a child of an array must not have one; either mistake
    // throws.
    EXPECT_THROW(root->AddObject(), EJsonError);
    TJsonNode *list = root->AddArray(u"list");
    EXPECT_THROW(list->AddString(u"name", u"x"), EJsonError);
    list->AddArrayString(u"x");
    TJsonNode *flag = root->AddBoolean(u"flag", true);
    EXPECT_THROW(flag->AddArrayString(u"y"), EJsonError);
    EXPECT_THROW(root->AddChild(nullptr, u"n", true), EJsonError);
    // A repeated name is added, not refused, so both flags count in ChildCount and both are
    // written, in the order they were added.
    root->AddBoolean(u"flag", false);
    EXPECT_TRUE(root->FindMember(u"flag")->AsBoolean()); // the first of two
    EXPECT_EQ(root->FindMember(u"FLAG"), nullptr);
    EXPECT_THROW(list->FindMember(u"x"), EJsonError);
    EXPECT_THROW(flag->AsString(), EJsonError);
    EXPECT_EQ(root->ChildCount, 3);
    EXPECT_EQ(Narrow(root->WriteToString(false)), "{\"list\":[\"x\"],\"flag\":true,\"flag\":false}");
}

TEST(Json, DocumentsRoundTripThroughBytes) {
    // The text is already in the writer's pretty layout, so it can be compared byte for byte after
    // loading and saving.
    const std::string text = "{\n  \"name\": \"Gr\u00fc\u00dfe \U0001F600\",\n  \"list\": [\n    1.50,\n    "
                             "false,\n    null\n  ]\n}";
    TJsonDocument document;
    EXPECT_THROW(document.LoadFromBytes(std::vector<uint8_t>{0xEF, 0xBB, 0xBF}), EJsonParseError);
    std::vector<uint8_t> bytes(3 + text.size());
    bytes[0] = 0xEF, bytes[1] = 0xBB, bytes[2] = 0xBF;
    std::copy(text.begin(), text.end(), bytes.begin() + 3);
    document.LoadFromBytes(bytes);
    std::ostringstream out;
    document.SaveToStream(&out, true);
    EXPECT_EQ(out.str(), text);
    TJsonDocument empty;
    EXPECT_THROW(empty.SaveToStream(&out, true), EJsonError);
}

TEST(Utf8, MalformedSequencesAreRefusedAtTheirLeadByte) {
    struct Case {
        std::vector<uint8_t> Bytes;
        int Offset; // -1: valid
    };
    // Offsets count bytes from 0 and name the lead byte of the bad sequence, not the byte that
    // broke it. The refused rows cover overlong forms, an encoded surrogate (ED A0 80), values
    // above U+10FFFF, a stray continuation byte and a sequence cut short. In the EF BB BF FF row
    // the byte order mark still counts, giving 3.
    const Case cases[] = {
        {{0xC0, 0x80}, 0},
        {{0x41, 0xED, 0xA0, 0x80}, 1},
        {{0xE0, 0x80, 0x80}, 0},
        {{0xF0, 0x80, 0x80, 0x80}, 0},
        {{0xF4, 0x90, 0x80, 0x80}, 0},
        {{0xF5, 0x80, 0x80, 0x80}, 0},
        {{0x80}, 0},
        {{0x41, 0x42, 0xE2, 0x82}, 2},
        {{0xEF, 0xBB, 0xBF, 0xFF}, 3},
        {{0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, -1},
        {{0xED, 0x9F, 0xBF}, -1},
    };
    for (const Case &c : cases) {
        if (c.Offset < 0) {
            EXPECT_NO_THROW(DecodeUtf8(c.Bytes, true));
            continue;
        }
        try {
            DecodeUtf8(c.Bytes, true);
            ADD_FAILURE() << "offset " << c.Offset;
        } catch (const EXmlJsonUnicodeError &error) {
            EXPECT_EQ(std::string(error.what()), "Invalid UTF-8 at byte " + std::to_string(c.Offset));
        }
    }
    // With false as the second argument the byte order mark is kept as a character, so it and the
    // letter make two units.
    EXPECT_EQ(DecodeUtf8({0xEF, 0xBB, 0xBF, 0x41}, false).size(), 2u);
    EXPECT_EQ(DecodeUtf8({0xF0, 0x9F, 0x98, 0x80}, false), u"\U0001F600");
}

TEST(Utf8, UnpairedSurrogatesDoNotEncode) {
    std::u16string text = u"ab";
    text += (char16_t)0xDC00;
    try {
        EncodeUtf8(text);
        ADD_FAILURE();
    } catch (const EXmlJsonUnicodeError &error) {
        EXPECT_EQ(std::string(error.what()), "Invalid UTF-16 at character 4");
    }
    EXPECT_THROW(EncodeUtf8(std::u16string(1, (char16_t)0xD800)), EXmlJsonUnicodeError);
    EXPECT_EQ(EncodeUtf8(u"\U0001F600").size(), 4u);
    EXPECT_THROW(ReadStreamBytes(nullptr), EStreamError);
}

} // namespace
} // namespace mgr
