// Fonts and text with the pinned fonts: metrics, widths, line breaking, small caps, web fonts,
// outlined text and colour emoji.
#include "canvas_test_support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace zendra::test {
namespace {

// Checks fonts and text against values worked out independently: metrics read from the font file,
// known glyph advances, or the width of a second font that should match. Font builds a
// description, CreateFont turns it into a handle and fills the metrics, and measuring, line
// breaking and drawing take that handle. Expected numbers depend on the installed DejaVu,
// Liberation and Noto fonts, so other fonts would change them. Web fonts are shared by the
// canvases of the process, so the test that adds one must also remove it.
const char *const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Binary mode and stream buffer iterators keep each byte as it is, whitespace included. A file
// that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The hhea ascender, descender and line gap and head's units per em, read from the file itself.
struct TFileMetrics {
    // Descender is positive here, the reverse of its sign in the file, so that ascender, descender
    // and line gap simply add up to the line height.
    int Ascender = 0, Descender = 0, LineGap = 0, UnitsPerEm = 0;
};

// Walks the font's table directory, whose 16-byte entries start at byte 12, and picks fields from
// the two tables it needs by their offsets. It expects a complete file holding a single font; a
// table that is not found leaves its fields at 0.
TFileMetrics ReadFileMetrics(const std::vector<uint8_t> &font) {
    auto u16 = [&](size_t at) { return int(font[at] << 8 | font[at + 1]); };
    // The value passes through 16 bits to regain its sign: bytes FE 1D read as 65053 and become
    // -483. Numbers in the file are big-endian.
    auto s16 = [&](size_t at) { return int(int16_t(uint16_t(u16(at)))); };
    // Each half is widened to size_t before the shift, so an offset with its top bit set does not
    // overflow an int.
    auto u32 = [&](size_t at) { return size_t(u16(at)) << 16 | size_t(u16(at + 2)); };
    TFileMetrics m;
    for (int i = 0, n = u16(4); i < n; ++i) {
        size_t entry = 12 + 16 * size_t(i);
        std::string tag(font.begin() + long(entry), font.begin() + long(entry) + 4);
        size_t offset = u32(entry + 8);
        if (tag == "hhea")
            m.Ascender = s16(offset + 4), m.Descender = -s16(offset + 6), m.LineGap = s16(offset + 8);
        if (tag == "head")
            m.UnitsPerEm = u16(offset + 18);
    }
    return m;
}

TZendraFontDescription Font(const char *family, float size, int weight = 400) {
    TZendraFontDescription d;
    // Defaults go in first, so fields that are not set below keep them instead of being left to
    // each test.
    InitFontDescription(d);
    d.Family = family;
    d.Size = size;
    d.Weight = weight;
    return d;
}

TEST(CairoCanvasText, MetricsAreTheFontsValuesTimesSizeOverUnitsPerEm) {
    TZendraCairoCanvas canvas;
    TFileMetrics file = ReadFileMetrics(ReadFile(kDejaVuSans));
    ASSERT_EQ(file.UnitsPerEm, 2048);
    TZendraFontMetrics m;
    ASSERT_NE(canvas.CreateFont(Font("DejaVu Sans", 20), m), 0u);
    // One font unit is 20 / 2048 px, so 1024 units would be 10 px. The check on UnitsPerEm above
    // comes first because this divides by it.
    float k = 20.0f / file.UnitsPerEm;
    EXPECT_FLOAT_EQ(m.Ascent, file.Ascender * k);
    EXPECT_FLOAT_EQ(m.Descent, file.Descender * k);
    EXPECT_FLOAT_EQ(m.Height, (file.Ascender + file.Descender + file.LineGap) * k);
    EXPECT_GT(m.XHeight, 0.4f * 20) << "DejaVu has no sxHeight: the glyph x gives it";
    EXPECT_LT(m.XHeight, 0.6f * 20);
    EXPECT_FLOAT_EQ(m.ChWidth, 12);
    EXPECT_FLOAT_EQ(m.SubShift, m.Ascent * 0.25f);
    EXPECT_TRUE(m.Valid);
}

TEST(CairoCanvasText, FamilyListResolvesToTheFirstInstalledFamily) {
    struct TCase {
        const char *Family;
        const char *SameAs;
    } cases[] = {
        {"'No Such Family', \"DejaVu Serif\", sans-serif", "DejaVu Serif"},
        {"Nothing At All", "DejaVu Sans"}, // the fallback: sans-serif, which fonts.conf makes DejaVu Sans
        {"monospace", "DejaVu Sans Mono"},
        {"Arial", "Liberation Sans"},
        {"Courier New", "Liberation Mono"},
    };
    TZendraCairoCanvas canvas;
    for (const TCase &c : cases) {
        TZendraFontMetrics m;
        TZendraFontHandle asked = canvas.CreateFont(Font(c.Family, 16), m);
        TZendraFontHandle direct = canvas.CreateFont(Font(c.SameAs, 16), m);
        // The width of a varied word serves as a fingerprint of the font: two handles that resolve
        // to the same face measure the same. Handles are not compared, since separate CreateFont
        // calls made them.
        EXPECT_FLOAT_EQ(canvas.MeasureText("Hamburgefonstiv", asked), canvas.MeasureText("Hamburgefonstiv", direct))
            << c.Family;
    }
}

TEST(CairoCanvasText, WeightIsClampedToOneTo950) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    // A font is created for each weight, so the clamp is seen through the width of the face that
    // was picked.
    auto width = [&](int weight) {
        return canvas.MeasureText("Weight", canvas.CreateFont(Font("DejaVu Sans", 20, weight), m));
    };
    EXPECT_FLOAT_EQ(width(0), width(1));
    EXPECT_FLOAT_EQ(width(100000), width(950));
    EXPECT_GT(width(950), width(400)) << "bold is wider";
}

// Three characters are 3 * 1233 * 10 / 2048 = 18.06 px. A width rounded to whole pixels would be
// 18 and miss the tolerance of 0.002.
TEST(CairoCanvasText, WidthsAreFractionalAndCountTrailingSpaces) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans Mono", 10), m);
    // DejaVu Sans Mono advances 1233 units of 2048 a character.
    EXPECT_NEAR(canvas.MeasureText("abc", font), 3 * 1233 * 10.0 / 2048, 0.002);
    EXPECT_GT(canvas.MeasureText("a ", font), canvas.MeasureText("a", font));
    EXPECT_EQ(canvas.MeasureText("a", 999), 0) << "no such font";
}

// Pango's 32-bit extents overflowed past 2,097,152 px and answered 0.
TEST(CairoCanvasText, ARunOfThreeMillionPxIsMeasuredWhole) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans Mono", 10), m);
    const double advance = 1233 * 10.0 / 2048;
    // An advance is about 6.02 px, so this gives 498,297 characters; the + 1 makes up for the
    // truncation and carries the run past three million.
    const size_t characters = size_t(3000000 / advance) + 1;
    std::string words; // eight characters in nine bytes
    for (size_t i = 0; i < characters / 8; ++i)
        words += "abc de\xC3\xA9 ";
    EXPECT_NEAR(canvas.MeasureText(std::string(characters, 'x'), font), double(characters) * advance, 0.5);
    // Dividing and multiplying by 8 counts the characters really appended, 62,287 groups of eight.
    // Counting bytes would add one advance a group, because the accented letter takes two.
    EXPECT_NEAR(canvas.MeasureText(words, font), double(characters / 8 * 8) * advance, 0.5);
}

TEST(CairoCanvasText, FontSizesThatAreNotFiniteAndSaneMakeNoFont) {
    TZendraCairoCanvas canvas;
    for (float size : {std::nanf(""), INFINITY, -1.0f, 1e5f}) {
        TZendraFontMetrics m;
        // Set to true beforehand, so that the false below can only come from the failing
        // CreateFont.
        m.Valid = true;
        EXPECT_EQ(canvas.CreateFont(Font("DejaVu Sans", size), m), 0u) << size;
        EXPECT_FALSE(m.Valid) << size;
    }
    TZendraFontMetrics m;
    TZendraFontHandle largest = canvas.CreateFont(Font("DejaVu Sans", kLargestFontSize), m);
    EXPECT_NE(largest, 0u);
    EXPECT_GT(canvas.MeasureText("a", largest), 1000);
}

// Each end is the byte offset just past a line, and the space or newline that ends a line belongs
// to it: "hello world" gives 6 and 11. Offsets count bytes while the width counts glyphs, so a
// two-byte letter moves both ends by one without changing where the line breaks.
TEST(CairoCanvasText, BreakTextLinesGivesByteOffsets) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans Mono", 10), m);
    float word = canvas.MeasureText("hello", font);
    struct TCase {
        const char *Name;
        const char *Text;
        TZendraTextEnds Ends;
    } cases[] = {
        {"two words", "hello world", {6, 11}},
        {"a two-byte letter in the first", "h\xC3\xA9llo world", {7, 12}},
        {"a four-byte letter in the second", "hello w\xF0\x9F\x98\x80rl", {6, 13}},
        {"a line break", "hi\nyo", {3, 5}},
        {"everything fits", "hi", {2}},
    };
    for (const TCase &c : cases) {
        TZendraTextEnds ends;
        // One pixel over the width of "hello" leaves room for rounding but not for a sixth
        // character, which needs about 6 px. The trailing space is therefore not held against the
        // line.
        EXPECT_TRUE(canvas.BreakTextLines(c.Text, font, word + 1, false, ends)) << c.Name;
        EXPECT_EQ(ends, c.Ends) << c.Name;
    }
    // Starts non-empty to show that a refused text also clears what the caller passed in.
    TZendraTextEnds ends = {1};
    EXPECT_FALSE(canvas.BreakTextLines("\xED\xA0\x80 bad", font, word, false, ends)) << "malformed UTF-8";
    EXPECT_TRUE(ends.empty());
}

TEST(CairoCanvasText, SmallCapsDrawChangedLettersAtFourFifths) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m, smallMetrics;
    TZendraFontDescription d = Font("DejaVu Sans", 20);
    TZendraFontHandle plain = canvas.CreateFont(d, m);
    d.Variant = 1;
    TZendraFontHandle smallCaps = canvas.CreateFont(d, smallMetrics);
    // This call overwrites m, which from here on holds the metrics of the 16 px font. That is why
    // the height check below scales m.Height by 20 / 16.
    TZendraFontHandle reduced = canvas.CreateFont(Font("DejaVu Sans", 16), m);
    // The capital keeps size 20, and the lower-case letters are measured as capitals at 16, four
    // fifths of it.
    EXPECT_NEAR(canvas.MeasureText("Abc", smallCaps),
                canvas.MeasureText("A", plain) + canvas.MeasureText("BC", reduced), 0.01);
    EXPECT_FLOAT_EQ(smallMetrics.Height, m.Height * 20 / 16) << "the line height stays the font's";
    TZendraTextEnds ends = {1};
    // Line breaking is refused for a small-caps font, and the ends are emptied as they are for
    // malformed text.
    EXPECT_FALSE(canvas.BreakTextLines("Abc def", smallCaps, 10, false, ends));
    EXPECT_TRUE(ends.empty());
}

// Points become pixels by 96 / 72: 10 gives 13.33 and then 13. For -1 the result is -1.33, where
// truncation gives -1 and rounding down would give -2.
TEST(CairoCanvasText, PointsToPixelsTruncates) {
    TZendraCairoCanvas canvas;
    EXPECT_EQ(canvas.PointsToPixels(10), 13);
    EXPECT_EQ(canvas.PointsToPixels(-1), -1);
    EXPECT_EQ(canvas.PointsToPixels(12), 16);
}

// DejaVu Sans renamed in its name table to a family no installed font has.
std::vector<uint8_t> RenamedWebFont() {
    std::vector<uint8_t> bytes = ReadFile(kDejaVuSans);
    // Replaces in place and goes on searching after each copy. Both names must have the same
    // length, 11 characters here, because the lengths and offsets stored in the font are not
    // updated.
    auto replace = [&](const std::vector<uint8_t> &from, const std::vector<uint8_t> &to) {
        for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
             at = std::search(at, bytes.end(), from.begin(), from.end()))
            at = std::copy(to.begin(), to.end(), at);
    };
    // Puts a zero byte before each character, which is big-endian UTF-16 for ASCII text only.
    auto utf16 = [](std::string_view text) {
        std::vector<uint8_t> out;
        for (char c : text)
            out.insert(out.end(), {0, uint8_t(c)});
        return out;
    };
    // The name is replaced in both encodings, two bytes and one byte a character, so that no
    // record keeps the old family.
    replace(utf16("DejaVu Sans"), utf16("Zendra Webf"));
    replace({'D', 'e', 'j', 'a', 'V', 'u', ' ', 'S', 'a', 'n', 's'},
            {'Z', 'e', 'n', 'd', 'r', 'a', ' ', 'W', 'e', 'b', 'f'});
    return bytes;
}

TEST(CairoCanvasText, WebFontIsResolvedByItsFamilyUntilRemoved) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    // A new font is created on each call, so the family list is resolved again and shows whether
    // the web font is present. Without it the list falls through to serif.
    auto width = [&](TZendraCanvas &on) {
        return on.MeasureText("Hamburg", on.CreateFont(Font("Zendra Webf, serif", 16), m));
    };
    float serif = width(canvas);
    float sans = canvas.MeasureText("Hamburg", canvas.CreateFont(Font("DejaVu Sans", 16), m));
    // The test can tell the two outcomes apart only while these widths differ: the web font is
    // DejaVu Sans under another name, so it must measure as sans.
    ASSERT_NE(serif, sans);
    uint64_t handle = 0;
    EXPECT_FALSE(canvas.AddWebFont("not a font", 10, handle));
    EXPECT_EQ(handle, 0u);
    canvas.RemoveWebFont(0);
    std::vector<uint8_t> bytes = RenamedWebFont();
    ASSERT_TRUE(canvas.AddWebFont(bytes.data(), int32_t(bytes.size()), handle));
    EXPECT_NE(handle, 0u);
    EXPECT_FLOAT_EQ(width(canvas), sans);
    TZendraCairoCanvas other; // web fonts belong to the process, as on the platform
    EXPECT_FLOAT_EQ(width(other), sans);
    // Also keeps the font from staying available to later tests in the process.
    canvas.RemoveWebFont(handle);
    EXPECT_FLOAT_EQ(width(canvas), serif);
}

TEST(CairoCanvasText, DrawnTextSitsOnItsBaseline) {
    TZendraCairoCanvas canvas;
    TWindow window(60, 30);
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans", 20), m);
    window.Paint(canvas, [&] { canvas.DrawTextBaseline("H", font, m, kRed, 2, 22); });
    // These starting values lie outside what a drawn glyph would give, so a blank picture fails
    // both checks. Only pixels more than half covered count, which keeps faint antialiased edges
    // from moving the bounds.
    int lowest = -1, highest = 30;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            if (window.At(x, y)[3] > 128)
                lowest = std::max(lowest, y), highest = std::min(highest, y);
    // Row 21 covers y from 21 to 22, so it is the last row above the baseline.
    EXPECT_EQ(lowest, 21) << "the H stands on y = 22";
    EXPECT_NEAR(highest, 22 - 0.729 * 20, 1.5) << "DejaVu's cap height is 1493 units";
}

TEST(CairoCanvasText, EmojiDrawInTheirOwnColours) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    // DejaVu has a plain grinning face too: an emoji run must still go to the colour font.
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans", 32), m);
    TWindow window(60, 50);
    window.Paint(canvas, [&] { canvas.DrawTextBaseline("\xF0\x9F\x98\x80", font, m, kBlue, 2, 40); });
    // Bytes are blue, green, red, alpha: strong red and green with little blue is yellow, which
    // the requested blue could not produce.
    int yellow = window.CountWhere([](TPixel p) { return p[3] > 200 && p[2] > 180 && p[1] > 120 && p[0] < 90; });
    EXPECT_GT(yellow, 200) << "a blue plain glyph has no yellow";
    // Noto's advance is 2,550 of 2,048 units: its one bitmap strike is scaled to the size.
    EXPECT_FLOAT_EQ(canvas.MeasureText("\xF0\x9F\x98\x80", font), 32 * 2550 / 2048.0f);
}

TEST(CairoCanvasText, StrokeTextOutlinesTheGlyphs) {
    TZendraCairoCanvas canvas;
    TZendraFontMetrics m;
    TZendraFontHandle font = canvas.CreateFont(Font("DejaVu Sans", 40), m);
    // The lambda captures font by reference, so calls after the font is replaced below draw with
    // the new 10 px one.
    auto draw = [&](const char *text, float width) {
        TWindow window(80, 50);
        window.Paint(canvas, [&] { canvas.StrokeText(text, font, m, kRed, width, 2, 40); });
        return window;
    };
    TWindow filled(80, 50);
    filled.Paint(canvas, [&] { canvas.DrawTextBaseline("O", font, m, kRed, 2, 40); });
    TWindow outlined = draw("O", 1);
    int strokes = outlined.CountWhere([](TPixel p) { return p[3] > 0; });
    EXPECT_GT(strokes, 50);
    EXPECT_EQ(outlined.At(20, 26)[3], 0) << "the middle of the O stays empty";
    EXPECT_EQ(draw("O", 0).CountWhere([](TPixel p) { return p[3] > 0; }), 0) << "width 0 draws nothing";
    // An encoded lone high surrogate is malformed: each of its bytes becomes U+FFFD and the next
    // letter stays itself.
    font = canvas.CreateFont(Font("DejaVu Sans", 10), m);
    // The literals are split before the letter because a hex escape would otherwise take in the A
    // as another digit.
    EXPECT_EQ(draw("\xED\xA0\x80"
                   "A",
                   1)
                  .Bits,
              draw("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "A",
                   1)
                  .Bits);
    // The same comparison with a B must fail. Without it, two pictures that both lost the last
    // letter would pass the check above.
    EXPECT_NE(draw("\xED\xA0\x80"
                   "A",
                   1)
                  .Bits,
              draw("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                   "B",
                   1)
                  .Bits);
}

TEST(CairoCanvasText, SharedFontsAndTheWidthCache) {
    // Counts the calls that reach the virtual methods, so a hit in the shared font list or the
    // width cache shows as a count that does not move.
    struct TCountingCanvas : TZendraCairoCanvas {
        int Measured = 0, Created = 0;
        float MeasureText(std::string_view text, TZendraFontHandle font) override {
            ++Measured;
            return TZendraCairoCanvas::MeasureText(text, font);
        }
        TZendraFontHandle CreateFont(const TZendraFontDescription &d, TZendraFontMetrics &m) override {
            ++Created;
            return TZendraCairoCanvas::CreateFont(d, m);
        }
    } canvas;
    TZendraFontMetrics m1, m2;
    TZendraFontHandle font = canvas.GetSharedFont(Font("DejaVu Sans", 12), m1);
    EXPECT_EQ(canvas.GetSharedFont(Font("DejaVu Sans", 12), m2), font);
    EXPECT_EQ(canvas.Created, 1);
    EXPECT_FLOAT_EQ(m1.Ascent, m2.Ascent);
    float first = canvas.TextWidth("word", font);
    EXPECT_EQ(canvas.TextWidth("word", font), first);
    EXPECT_EQ(canvas.Measured, 1) << "one MeasureText per (font, text)";
    // "word" is already stored, so these 4,095 new texts bring the cache to exactly 4,096 entries
    // and the count to 1 + 4,095.
    for (int i = 1; i < 4096; ++i)
        canvas.TextWidth(std::to_string(i), font);
    EXPECT_EQ(canvas.Measured, 4096);
    canvas.TextWidth("word", font); // still cached: 4,096 entries
    EXPECT_EQ(canvas.Measured, 4096);
    canvas.TextWidth("new", font); // the dictionary is full: emptied, then "new" stored
    canvas.TextWidth("word", font);
    // Both lookups miss: "new" is measured as the 4,097th, and "word", dropped when the cache was
    // emptied, is measured again as the 4,098th.
    EXPECT_EQ(canvas.Measured, 4098);
}

} // namespace
} // namespace zendra::test
