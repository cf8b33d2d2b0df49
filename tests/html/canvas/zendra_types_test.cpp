/*
 * Checks content sniffing and the rectangle, margin and enumeration types with small hand-computed
 * values. Most tests run a table or a few direct calls and compare exactly, so each expected value
 * is representable as a float. The rectangle methods change the object in place, which is why the
 * order of calls within a test matters.
 */
#include "zendra_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace zendra {
namespace {

TEST(ZendraTypes, BinaryContentLooksAtTheFirst4096Bytes) {
    // A NUL after 4095 letters is byte 4096 and still seen; after 4096 letters it lies just
    // outside the window.
    struct Case {
        const char *name;
        std::string text;
        bool binary;
    } cases[] = {
        {"empty", "", false},
        {"tab cr lf", "\t\r\n", false},
        {"escape", "\x1b", true},
        {"vt and ff are text", "a\v\fb", false},
        {"utf-8 and del are text", "\xC3\xA9\x7F", false},
        {"nul at 4096", std::string(4095, 'a').append(1, '\0'), true},
        {"nul at 4097", std::string(4096, 'a').append(1, '\0'), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsBinaryContent(c.text), c.binary) << c.name;
}

TEST(ZendraTypes, RectanglesTouchingAtAnEdgeIntersect) {
    TZendraPosition left, right;
    left.Init(0, 0, 10, 10);
    right.Init(10, 0, 10, 10);
    EXPECT_TRUE(left.Intersects(right));
    EXPECT_TRUE(right.Intersects(left));
    // The right edge is exclusive for points, so x = 10 belongs only to the right-hand rectangle
    // although the two intersect.
    EXPECT_FALSE(left.Contains(10, 5));
    EXPECT_TRUE(right.Contains(10, 5));
    // Every ordered comparison with NaN is false, so a test phrased as "not disjoint" would
    // wrongly answer yes here.
    TZendraPosition nan;
    nan.Init(NAN, 0, 10, 10);
    EXPECT_FALSE(nan.Intersects(left));
    EXPECT_FALSE(nan.Contains(5, 5));
}

TEST(ZendraTypes, RoundSnapsEdgesWithTiesToEven) {
    struct Case {
        const char *name;
        float x, w, wantX, wantW;
    } cases[] = {
        {"0.4 + 0.4", 0.4f, 0.4f, 0, 1},
        {"0.5 + 1", 0.5f, 1, 0, 2},
        {"1.5 + 1", 1.5f, 1, 2, 0}, // right edge 2.5 rounds to 2
        {"-0.5 + 2", -0.5f, 2, 0, 2},
    };
    for (const Case &c : cases) {
        TZendraPosition r;
        r.Init(c.x, c.x, c.w, c.w);
        // Both edges are rounded and the size is their difference: 0.4 + 0.4 gives edges 0 and 1,
        // hence width 1.
        r.Round();
        EXPECT_EQ(r.X, c.wantX) << c.name;
        EXPECT_EQ(r.Width, c.wantW) << c.name;
        EXPECT_EQ(r.Y, c.wantX) << c.name;
        EXPECT_EQ(r.Height, c.wantW) << c.name;
    }
}

TEST(ZendraTypes, InflateAndDeflateAreInverse) {
    TZendraPosition r;
    r.Init(10, 20, 30, 40);
    // The order is left, right, top, bottom: X moves by 1, Y by 3.
    TZendraMargins m{1, 2, 3, 4};
    EXPECT_EQ(m.Width(), 3);
    EXPECT_EQ(m.Height(), 7);
    r.Inflate(m);
    EXPECT_EQ(r.X, 9);
    EXPECT_EQ(r.Y, 17);
    EXPECT_EQ(r.Width, 33);
    EXPECT_EQ(r.Height, 47);
    r.Deflate(m);
    EXPECT_EQ(r.X, 10);
    EXPECT_EQ(r.Y, 20);
    EXPECT_EQ(r.Width, 30);
    EXPECT_EQ(r.Height, 40);
}

TEST(ZendraTypes, EnumerationOrdinalsAreFixed) {
    EXPECT_EQ(cssUnitsPx, 9);
    EXPECT_EQ(cssUnitsCalc, 23);
    EXPECT_EQ(zcsDark, 2);
    EXPECT_STREQ(EZendraBinaryContent().what(), "Binary content");
}

} // namespace
} // namespace zendra
