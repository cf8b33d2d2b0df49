// Painting support: the glyphs drawn into pictures held against goldens, their edge cases, colour
// and font conversion, the image-list cache and the timers.
#include "golden_fixture.h"
#include "tree_fixture.h"
#include "treegrid/header.h"
#include "treegrid/image_cache.h"
#include "treegrid/painting.h"
#include "treegrid/renderer.h"
#include "treegrid/tree_platform.h"
#include "picture_fixture.h"

#include "components/loop/timer_source.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace arbolix;
using arbolix_test::TPicture;
using zendra::TZendraWebColor;

namespace {

// The qualified call is needed: an unqualified name would find this overload, which takes a
// picture, and not the fixture's one that takes raw pixels with their size.
void HoldAgainstGolden(const TPicture &picture, const std::string &name) {
    arbolix_test::HoldAgainstGolden(picture.Bits, picture.Width, picture.Height, name);
}

// Pitch of the glyph sheet in pixels. Glyph rectangles are inset by 2 on each side, so a cell
// holds a 20 by 20 glyph and neighbours stay 4 pixels apart.
constexpr int Cell = 24;

TEST(Glyphs, SheetMatchesTheGolden) {
    // Rows: expand buttons, light check images 1-24, dark check images, sort glyphs and marks.
    TPicture picture(Cell * 24, Cell * 4);
    picture.Paint([](zendra::TZendraDrawingCanvas &c) {
        // Maps a column and row to the inset rectangle: cell(2, 3) starts at x 2 * 24 + 2 = 50 and
        // y 3 * 24 + 2 = 74.
        auto cell = [](int column, int row) {
            return TRect::Bounds(column * Cell + 2, row * Cell + 2, Cell - 4, Cell - 4);
        };
        // Runs on through all four loops, so the 2 * 2 * 2 * 2 = 16 buttons fill columns 0 to 15.
        // The nesting order decides which variant lands in which column; reordering the loops
        // changes the picture and no longer matches the stored golden.
        int column = 0;
        for (TATButtonStyle style : {TATButtonStyle::bsTriangle, TATButtonStyle::bsRectangle})
            for (bool dark : {false, true})
                for (bool expanded : {false, true})
                    for (bool hot : {false, true}) {
                        TTreeRenderer renderer(style);
                        renderer.Dark = dark;
                        renderer.DrawExpandButton(c, cell(column++, 0), expanded, hot);
                    }
        // The row number also selects the palette: row 1 is light, row 2 dark. Image indexes start
        // at 1 and columns at 0, hence index - 1, and the 24 images fill the sheet's full width.
        for (int row = 1; row <= 2; ++row) {
            TTreeRenderer renderer(TATButtonStyle::bsRectangle);
            renderer.Dark = row == 2;
            for (int index = 1; index <= 24; ++index)
                renderer.DrawCheckBox(c, cell(index - 1, row), index);
        }
        TTreeRenderer renderer(TATButtonStyle::bsRectangle);
        renderer.DrawSortGlyph(c, TRect::Bounds(4, 3 * Cell + 8, 10, 8), false);
        renderer.DrawSortGlyph(c, TRect::Bounds(Cell + 4, 3 * Cell + 8, 10, 8), true);
        renderer.DrawHeaderDropMark(c, cell(2, 3), true);
        renderer.DrawHeaderDropMark(c, cell(3, 3), false);
        // The two drop marks are three cells wide and lie side by side, x 96 to 168 and 168 to
        // 240, so they leave the sort glyphs and header marks in columns 0 to 3 untouched.
        renderer.DrawDropMark(c, TRect::Bounds(4 * Cell, 3 * Cell + 2, 3 * Cell, 10), true,
                              TZendraWebColor::Init(0, 120, 215, 255));
        renderer.DrawDropMark(c, TRect::Bounds(7 * Cell, 3 * Cell + 2, 3 * Cell, 10), false,
                              TZendraWebColor::Init(200, 0, 0, 255));
    });
    // Compared only after Paint has returned, since Paint ends the canvas's painting and only then
    // are the pixels read.
    HoldAgainstGolden(picture, "glyphs.png");
}

TEST(Glyphs, EdgeCases) {
    TTreeRenderer renderer(TATButtonStyle::bsTriangle);
    // Indexes outside 1..24 and empty rectangles draw nothing.
    for (int index : {0, 25, -1}) {
        TPicture picture(20, 20);
        picture.Paint(
            [&](zendra::TZendraDrawingCanvas &c) { renderer.DrawCheckBox(c, TRect::Bounds(0, 0, 20, 20), index); });
        // Paint fills the picture with white first, so a count of zero pixels differing from white
        // means the call left no mark at all.
        EXPECT_EQ(picture.CountNot(255, 255, 255), 0) << index;
    }
    TPicture empty(20, 20);
    empty.Paint([&](zendra::TZendraDrawingCanvas &c) {
        // Only the width is zero here; one empty side is enough for the button to be skipped.
        renderer.DrawExpandButton(c, TRect::Bounds(5, 5, 0, 9), false, false);
    });
    EXPECT_EQ(empty.CountNot(255, 255, 255), 0);
    // Index 16 is a checked box in the disabled state: half alpha lightens the border on white.
    TPicture normal(32, 32), disabled(32, 32);
    normal.Paint([&](zendra::TZendraDrawingCanvas &c) { renderer.DrawCheckBox(c, TRect::Bounds(0, 0, 32, 32), 13); });
    disabled.Paint([&](zendra::TZendraDrawingCanvas &c) { renderer.DrawCheckBox(c, TRect::Bounds(0, 0, 32, 32), 16); });
    // The same pixel of the border is compared in both pictures: a higher channel value is closer
    // to the white ground.
    EXPECT_GT(disabled.At(16, 4)[0], normal.At(16, 4)[0]);
    // Guards the comparison above, which a blank picture would also pass because its border pixel
    // would be 255.
    EXPECT_GT(disabled.CountNot(255, 255, 255), 0);
    // A 9 x 16 rectangle draws in the centred 9 x 9 square: nothing above row 3.5 or below 12.5.
    TPicture tall(9, 16);
    tall.Paint([&](zendra::TZendraDrawingCanvas &c) {
        renderer.DrawExpandButton(c, TRect::Bounds(0, 0, 9, 16), true, false);
    });
    // The square starts at (16 - 9) / 2 = 3.5 and ends at 12.5. Row 2 covers 2 to 3 and row 13
    // covers 13 to 14, so both lie wholly outside and must stay pure white, without even an
    // antialiased trace.
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(tall.At(x, 2)[0], 255) << x;
        EXPECT_EQ(tall.At(x, 13)[0], 255) << x;
    }
    EXPECT_LT(tall.At(4, 6)[0], 128); // inside the down-pointing triangle
    // The sort arrow points up ascending and down descending.
    TPicture up(20, 20), down(20, 20);
    up.Paint([&](zendra::TZendraDrawingCanvas &c) { renderer.DrawSortGlyph(c, TRect::Bounds(0, 0, 20, 20), false); });
    down.Paint([&](zendra::TZendraDrawingCanvas &c) { renderer.DrawSortGlyph(c, TRect::Bounds(0, 0, 20, 20), true); });
    // Column 3 is near the left edge, where only the wide base of the arrow reaches. Pointing up,
    // the base is low, so row 5 is blank and row 14 painted; pointing down, the two swap.
    EXPECT_EQ(up.At(3, 5)[0], 255);
    EXPECT_LT(up.At(3, 14)[0], 200);
    EXPECT_LT(down.At(3, 5)[0], 200);
    EXPECT_EQ(down.At(3, 14)[0], 255);
}

TEST(Painting, ColoursFontsAndFrames) {
    // Colours are 0x00BBGGRR, so 0x0000FF has only the red byte set. The second argument becomes
    // the alpha.
    const TZendraWebColor red = ColorToWebColor(0x0000FF, 128);
    EXPECT_EQ(red.R, 255);
    EXPECT_EQ(red.B, 0);
    EXPECT_EQ(red.A, 128);
    zendra::TZendraDrawingCanvas canvas;
    TATFont font;
    font.Name = "DejaVu Sans";
    // Points become pixels through the resolution: 9 * 96 / 72 = 12.
    font.Size = 9;
    font.PixelsPerInch = 96;
    font.Color = 0x00FF0000;
    font.Style = 1 | 8;
    LclFontToZendraFont(canvas, font);
    EXPECT_EQ(canvas.Font.Family, "DejaVu Sans");
    EXPECT_EQ(canvas.Font.Size, 12);
    EXPECT_EQ(canvas.Font.Color.B, 255);
    EXPECT_EQ(canvas.Font.Style, zendra::kFontBold | zendra::kFontStrikeOut);
    // With a size of 0 the height decides. A negative height is a character height in pixels, so
    // -15 gives 15, and the conversion back below returns it with the negative sign.
    font.Size = 0;
    font.Height = -15;
    LclFontToZendraFont(canvas, font);
    EXPECT_EQ(canvas.Font.Size, 15);
    TATFont back;
    ZendraFontToLclFont(back, canvas);
    EXPECT_EQ(back.Height, -15);
    EXPECT_EQ(back.Name, "DejaVu Sans");
    // The placeholder name must be replaced by a real family before it reaches the canvas, so the
    // result is neither empty nor the placeholder itself.
    font.Name = "default";
    LclFontToZendraFont(canvas, font);
    EXPECT_FALSE(canvas.Font.Family.empty());
    EXPECT_NE(canvas.Font.Family, "default");
    zendra::TZendraTextFormat format = TextFormat(TAlignment::taCenter, true, false);
    EXPECT_EQ(format.HorzAlign, 2);
    EXPECT_EQ(format.VertAlign, 5);
    EXPECT_TRUE(format.Ellipsis && format.RightToLeft && !format.WordWrap);

    TPicture picture(10, 6);
    picture.Paint([](zendra::TZendraDrawingCanvas &c) {
        // A copy taken before the call, so the checks after it show that the frame drawing leaves
        // the canvas's pen as it found it.
        const zendra::TZendraPen pen = c.Pen;
        FrameRectColor(c, TRect::Bounds(1, 1, 6, 4), 0x000000FF, false);
        EXPECT_EQ(c.Pen.Width, pen.Width);
        EXPECT_EQ(c.Pen.Style, pen.Style);
    });
    // Pixels are stored blue, green, red, alpha, so index 2 is red and index 0 blue. A line
    // straddling two pixels would mix with the white and leave blue above 0.
    EXPECT_EQ(picture.At(1, 1)[2], 255); // the outline on pixel centres: red, not blurred
    EXPECT_EQ(picture.At(1, 1)[0], 0);
    EXPECT_EQ(picture.At(3, 2)[0], 255); // the inside stays white
}

TEST(ImageCache, ConvertsOncePerKeyAndAgainAfterChanges) {
    TPicture picture(40, 20);
    tvui::TImageList images(8, 8);
    std::vector<uint8_t> blue(8 * 8 * 4);
    // Fills an opaque blue image: byte 0 of each pixel is blue and byte 3 alpha.
    for (size_t i = 0; i < blue.size(); i += 4) {
        blue[i] = 255;
        blue[i + 3] = 255;
    }
    images.AddPixels(blue.data(), 8, 8, 32);
    TTreeImageCache cache(&picture.Draw);
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) {
        cache.DrawImage(c, &images, 8, 0, 0, 0, TGraphicsDrawEffect::gdeNormal);
        cache.DrawImage(c, &images, 8, 0, 10, 0, TGraphicsDrawEffect::gdeNormal);
        cache.DrawImage(c, &images, 8, 0, 20, 0, TGraphicsDrawEffect::gdeDisabled);
        cache.DrawImage(c, &images, 8, 1, 30, 0, TGraphicsDrawEffect::gdeNormal); // no such image
        cache.DrawImage(c, nullptr, 8, 0, 30, 0, TGraphicsDrawEffect::gdeNormal);
        cache.DrawImage(c, &images, 0, 0, 30, 0, TGraphicsDrawEffect::gdeNormal);
    });
    // Six calls make two conversions: the second call reuses the first's entry, the disabled
    // effect needs its own, and the last three are refused before converting.
    EXPECT_EQ(cache.Conversions(), 2u);
    EXPECT_EQ(picture.At(4, 4)[0], 255);
    EXPECT_EQ(picture.At(4, 4)[2], 0);
    EXPECT_EQ(picture.At(34, 4)[2], 255);    // nothing drawn for the refused calls
    images.AddPixels(blue.data(), 8, 8, 32); // a change drops the cache
    EXPECT_EQ(cache.Count(), 0u);
    picture.Paint([&](zendra::TZendraDrawingCanvas &c) {
        cache.DrawImage(c, &images, 8, 0, 0, 0, TGraphicsDrawEffect::gdeNormal);
    });
    // The conversion counter is a running total that dropping the cache does not reset, so drawing
    // the same image again takes it from 2 to 3.
    EXPECT_EQ(cache.Conversions(), 3u);
    {
        // This list lives in an inner scope so that it ends before the cache does.
        tvui::TImageList going(4, 4);
        going.AddPixels(blue.data(), 4, 4, 32);
        picture.Paint([&](zendra::TZendraDrawingCanvas &c) {
            cache.DrawImage(c, &going, 4, 0, 0, 0, TGraphicsDrawEffect::gdeNormal);
        });
    } // its destruction clears the cache and drops its link; the cache's own end must not touch it
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(Timers, MethodsAndThreadTimers) {
    tvui::TManualTimerSource clock;
    // Timers now follow the manual clock, so time passes only through Advance and the counts below
    // do not depend on the machine's speed.
    tvui::SetTimerSource(&clock);
    std::vector<uintptr_t> fired;
    const uintptr_t id = arbolix::SetTimer(0, 0, 50, [&](uintptr_t i) { fired.push_back(i); });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(arbolix::SetTimer(0, 0, 50, nullptr), 0u); // no window and no method
    // With a period of 50, advancing by 120 passes the marks 50 and 100, which gives two calls.
    clock.Advance(120);
    EXPECT_EQ(fired, (std::vector<uintptr_t>{id, id}));
    EXPECT_TRUE(arbolix::KillTimer(0, id));
    // A live timer would fire twice more in this span; the count staying at 2 shows that the kill
    // took effect.
    clock.Advance(100);
    EXPECT_EQ(fired.size(), 2u);
    arbolix::TimerProc(0, id);    // the entry stays after the kill
    arbolix::TimerProc(0, 12345); // unknown timers are ignored
    EXPECT_EQ(fired.size(), 3u);
    // The clock is a local of this test, so the global source must let go of it before the test
    // returns.
    tvui::SetTimerSource(nullptr);
    tvui::TRect rest;
    // The subtracted strip spans the full width and takes rows 0 to 4, so what remains is one
    // rectangle, from 4 to 10.
    EXPECT_TRUE(arbolix::SubtractRect(rest, {0, 0, 10, 10}, {0, 0, 10, 4}));
    EXPECT_EQ(rest.Top, 4);
    // The second rectangle covers the first completely, so nothing is left and the result is
    // false.
    EXPECT_FALSE(arbolix::SubtractRect(rest, {0, 0, 10, 10}, {-1, -1, 11, 11}));
}

} // namespace
