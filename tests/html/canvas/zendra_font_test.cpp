// The font cache key and the monospace test of font descriptions.
#include <gtest/gtest.h>

#include "zendra_font.h"

namespace zendra {
namespace {

// Checks the text key built from a font description and the test for monospace family lists.
// Arial16 supplies a baseline description, and the key tests change a copy of it.
TZendraFontDescription Arial16() {
    TZendraFontDescription d;
    InitFontDescription(d);
    d.Family = "Arial";
    d.Size = 16;
    d.EmphasisColor = TZendraWebColor::Init(0, 0, 0, 0);
    return d;
}

TEST(FontKey, NamesFamilySizeStyleVariantWeightAndEmphasis) {
    // A colour of all zeros prints as six digits; with alpha 0x80 the second key has eight,
    // 12ABFF80.
    EXPECT_EQ(MakeFontKey(Arial16()), "Arial:sz=16:st=0:va=0:w=400:ephs=:ephc=000000:ephp=0");
    TZendraFontDescription d = Arial16();
    d.Size = 12.5f;
    d.Italic = 1;
    d.Weight = 700;
    d.EmphasisStyle = "dot";
    d.EmphasisColor = TZendraWebColor::Init(0x12, 0xAB, 0xFF, 0x80);
    d.EmphasisPosition = 2;
    EXPECT_EQ(MakeFontKey(d), "Arial:sz=12.5:st=1:va=0:w=700:ephs=dot:ephc=12ABFF80:ephp=2");
}

TEST(FontKey, TextDecorationTakesNoPartInTheKey) {
    TZendraFontDescription decorated = Arial16();
    decorated.DecorationLine = 1;
    decorated.DecorationStyle = 3;
    decorated.DecorationColor = TZendraWebColor::Init(255, 0, 0, 255);
    // Descriptions that differ only in decoration must share one cached font.
    EXPECT_EQ(MakeFontKey(decorated), MakeFontKey(Arial16()));
}

TEST(FontKey, OnlyTheFirstFamilyDecidesMonospace) {
    const struct {
        const char *List;
        bool Monospace;
    } cases[] = {
        {"\"Monospace\", serif", true},
        {"serif, monospace", false},
        {"  'MONOSPACE'", true},
        {"monospaced", false},
        {"", false},
        {"monospace ,x", true},
    };
    // The first entry is trimmed, unquoted and compared whole without regard to case, so
    // "monospaced" doesn't match.
    for (const auto &c : cases)
        EXPECT_EQ(IsMonospaceFamily(c.List), c.Monospace) << c.List;
}

} // namespace
} // namespace zendra
