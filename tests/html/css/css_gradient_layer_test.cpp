// Gradient layers: line geometry, stop fix-ups and hints, the transparency fix, repeats,
// degenerate averages, radial extents and the conic radius; and the background's cache of them.
#include <gtest/gtest.h>

#include <cmath>

#include "css_background.h"
#include "css_gradient_layer.h"
#include "css_value_test_support.h"
#include "dom_startup.h"

namespace zendra {
namespace {

// Shares helpers that parse a gradient from CSS text, lay it out on a tile and write its colour
// points as text, so that whole point lists can be compared in one line.
class CssGradientLayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ZendraDomStartup(); }

    // Moves the gradient out of the parsed image, which is then discarded. If the text does not
    // parse, the failure is recorded and an empty gradient is returned, so callers can dereference
    // the result without a check.
    static std::unique_ptr<TZendraGradient> Gradient(std::string_view text) {
        TZendraCssTokenList list = CssStripped(text);
        auto image = list.size() == 1 ? TZendraImage::Parse(list[0]) : nullptr;
        EXPECT_TRUE(image && image->Gradient) << text;
        return image && image->Gradient ? std::move(image->Gradient) : std::make_unique<TZendraGradient>(0);
    }
    // "position:r,g,b,a" for each point, hints as "~hint".
    static std::string Points(const TZendraGradientBase &layer) {
        // Four significant digits hide float noise, so a third of 0.9 prints as 0.3.
        std::string out;
        for (const TZendraColorPoint &p : layer.Points) {
            char b[96];
            std::snprintf(b, sizeof b, "%s%.4g:%d,%d,%d,%d", out.empty() ? "" : " ", p.Position, p.Color.R, p.Color.G,
                          p.Color.B, p.Color.A);
            out += b;
            if (p.HintSet) {
                std::snprintf(b, sizeof b, "~%.4g", p.Hint);
                out += b;
            }
        }
        return out;
    }
    static std::string Linear(std::string_view text, TZendraTileRect tile) {
        auto g = Gradient(text);
        TZendraLinearGradientLayer layer;
        // The geometry comes first because its line length is what turns pixel stops into
        // fractions of the line.
        const float length = SetLinearGeometry(layer, *g, tile);
        // Black stands in for currentcolor.
        BuildGradientColorPoints(layer, length, g->FunctionId, g->Stops, TZendraWebColor::Black());
        return Points(layer);
    }
};

// Lines are in the coordinates of the tile's surroundings: a tile at (10, 20) that is 100 high
// ends its line at y = 120. Horizontal and vertical lines run along an edge of the tile rather
// than through its centre, which paints the same.
TEST_F(CssGradientLayerTest, LinearLines) {
    const struct {
        const char *Text;
        TZendraTileRect Tile;
        float X1, Y1, X2, Y2;
    } rows[] = {
        {"linear-gradient(red, blue)", {10, 20, 200, 100}, 10, 20, 10, 120},
        {"linear-gradient(45deg, red, blue)", {0, 0, 100, 100}, 0, 100, 100, 0},
        {"linear-gradient(90deg, red, blue)", {0, 0, 100, 50}, 0, 0, 100, 0},
        {"linear-gradient(to top, red, blue)", {0, 0, 100, 50}, 0, 50, 0, 0},
        {"linear-gradient(-90deg, red, blue)", {0, 0, 100, 50}, 100, 0, 0, 0},
        {"linear-gradient(to bottom right, red, blue)", {0, 0, 100, 100}, 0, 0, 100, 100},
    };
    for (const auto &row : rows) {
        auto g = Gradient(row.Text);
        TZendraLinearGradientLayer layer;
        SetLinearGeometry(layer, *g, row.Tile);
        EXPECT_NEAR(layer.StartPoint.X, row.X1, 1e-3) << row.Text;
        EXPECT_NEAR(layer.StartPoint.Y, row.Y1, 1e-3) << row.Text;
        EXPECT_NEAR(layer.EndPoint.X, row.X2, 1e-3) << row.Text;
        EXPECT_NEAR(layer.EndPoint.Y, row.Y2, 1e-3) << row.Text;
    }
    // A corner gives the angle at which the line is perpendicular to the other diagonal.
    auto corner = Gradient("linear-gradient(to top right, red, blue)");
    TZendraLinearGradientLayer layer;
    SetLinearGeometry(layer, *corner, {0, 0, 200, 100});
    // The angle is measured clockwise from straight up. Y grows downwards, so the vertical
    // difference is taken as start minus end.
    const double angle = std::atan2(layer.EndPoint.X - layer.StartPoint.X, layer.StartPoint.Y - layer.EndPoint.Y);
    // On a 200 by 100 tile this is atan(100 / 200), whereas the tile's own diagonal would give
    // 63.43 degrees.
    EXPECT_NEAR(angle * 180 / 3.14159265, 26.57, 0.01);
}

// A stop placed before an earlier one is raised to it, so blue at 20% after red at 40% lands on
// 0.4. Stops without a position are spread evenly, and the ends are padded to 0 and 1. A hint is
// kept on the point before it. A transparent stop takes its neighbour's colour with alpha 0, and
// between two colours it is doubled, one copy for each side, so that no black shows in the fade.
TEST_F(CssGradientLayerTest, StopsAreOrderedSpreadPaddedAndFixed) {
    // With 100 px a pixel equals a percent: calc(10% + 10px) becomes 0.2.
    const TZendraTileRect tile{0, 0, 100, 100}; // a line of 100 px
    const struct {
        const char *Text, *Expected;
    } rows[] = {
        {"linear-gradient(red, blue)", "0:255,0,0,255 1:0,0,255,255"},
        {"linear-gradient(red 40%, blue 20%, green)", "0:255,0,0,255 0.4:255,0,0,255 0.4:0,0,255,255 1:0,128,0,255"},
        {"linear-gradient(red, yellow, lime, blue 90%)",
         "0:255,0,0,255 0.3:255,255,0,255 0.6:0,255,0,255 0.9:0,0,255,255 1:0,0,255,255"},
        {"linear-gradient(red 20%, 10%, blue 80%)", "0:255,0,0,255 0.2:255,0,0,255~0.2 0.8:0,0,255,255 1:0,0,255,255"},
        {"linear-gradient(red, 70%, blue)", "0:255,0,0,255~0.7 1:0,0,255,255"},
        {"linear-gradient(transparent, blue)", "0:0,0,255,0 1:0,0,255,255"},
        {"linear-gradient(red, transparent)", "0:255,0,0,255 1:255,0,0,0"},
        {"linear-gradient(red, transparent, blue)", "0:255,0,0,255 0.5:255,0,0,0 0.5:0,0,255,0 1:0,0,255,255"},
        {"linear-gradient(red 10px, blue 50px)", "0:255,0,0,255 0.1:255,0,0,255 0.5:0,0,255,255 1:0,0,255,255"},
        {"linear-gradient(red calc(10% + 10px), blue)", "0:255,0,0,255 0.2:255,0,0,255 1:0,0,255,255"},
        {"linear-gradient(currentcolor, blue)", "0:0,0,0,255 1:0,0,255,255"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(Linear(row.Text, tile), row.Expected) << row.Text;
}

TEST_F(CssGradientLayerTest, RepeatsExpandWithinTheirBound) {
    // A period of 20 px fits five times into 100, giving ten points. Neighbouring copies share a
    // position, which makes the hard edge from blue back to red.
    EXPECT_EQ(Linear("repeating-linear-gradient(red 0px, blue 20px)", {0, 0, 10, 100}),
              "0:255,0,0,255 0.2:0,0,255,255 0.2:255,0,0,255 0.4:0,0,255,255 0.4:255,0,0,255 0.6:0,0,255,255 "
              "0.6:255,0,0,255 0.8:0,0,255,255 0.8:255,0,0,255 1:0,0,255,255");
    // A period of no length cannot be repeated, so the whole line gets the average: half of 255
    // rounds to 128 in red and blue.
    EXPECT_EQ(Linear("repeating-linear-gradient(red 10px, blue 10px)", {0, 0, 10, 100}),
              "0:128,0,128,255 1:128,0,128,255");
    // The period already fills the line, so no copies are added.
    EXPECT_EQ(Linear("repeating-linear-gradient(red, blue)", {0, 0, 10, 100}), "0:255,0,0,255 1:0,0,255,255");
    // A period of a tenth of a pixel on a line of a million pixels would need ten million copies.
    TZendraGradientBase layer;
    layer.Points = {InitColorPoint(0, TZendraWebColor::Black()), InitColorPoint(1e-7f, TZendraWebColor::White())};
    RepeatColorPoints(layer.Points, 1e6f);
    // The result is exactly the cap, so expansion ends there instead of growing with the line.
    EXPECT_EQ(layer.Points.size(), kMaxRepeatedColorPoints);
    // Points 2 and 4 begin the second and third copies; their positions must still advance even
    // with so small a period.
    EXPECT_LT(layer.Points[2].Position, layer.Points[4].Position);
}

// Colour is weighted by alpha, so the fully transparent blue adds nothing and red stays 255. Alpha
// itself is a plain mean over the length, 127.5 rounded to 128.
TEST_F(CssGradientLayerTest, AveragesWeighByAlphaAndLength) {
    const std::vector<TZendraColorPoint> halves = {InitColorPoint(0, TZendraWebColor::Init(255, 0, 0, 255)),
                                                   InitColorPoint(1, TZendraWebColor::Init(0, 0, 255, 0))};
    const TZendraWebColor a = AverageColorPointsColor(halves, 1);
    EXPECT_EQ(a.R, 255);
    EXPECT_EQ(a.A, 128);
    // With every point transparent the colour weights sum to zero, and the result must still be
    // transparent.
    EXPECT_EQ(
        AverageColorPointsColor(
            {InitColorPoint(0, TZendraWebColor::Transparent()), InitColorPoint(1, TZendraWebColor::Transparent())}, 1)
            .A,
        0);
}

// The default extent is the farthest corner: a circle on 60 by 80 has radius hypot(30, 40) = 50,
// and an ellipse on 100 by 50 has its half sizes times the square root of 2, 70.711 and 35.355. A
// centre lying on the closest side would give radius 0, which is raised to 0.01. Percentages in a
// size refer to their own axis, so 50% of a height of 50 is 25.
TEST_F(CssGradientLayerTest, RadialExtentsAndTheConicRadius) {
    const struct {
        const char *Text;
        TZendraTileRect Tile;
        float Cx, Cy, Rx, Ry;
    } rows[] = {
        {"radial-gradient(circle closest-side at left, red, blue)", {0, 0, 100, 50}, 0, 25, 0.01f, 0.01f},
        {"radial-gradient(circle farthest-side, red, blue)", {0, 0, 100, 50}, 50, 25, 50, 50},
        {"radial-gradient(closest-side, red, blue)", {0, 0, 100, 50}, 50, 25, 50, 25},
        {"radial-gradient(circle, red, blue)", {0, 0, 60, 80}, 30, 40, 50, 50},
        {"radial-gradient(circle closest-corner at 10px 10px, red, blue)", {0, 0, 100, 100}, 10, 10, 14.142f, 14.142f},
        {"radial-gradient(red, blue)", {0, 0, 100, 50}, 50, 25, 70.711f, 35.355f},
        {"radial-gradient(10px 50%, red, blue)", {0, 0, 100, 50}, 50, 25, 10, 25},
        {"radial-gradient(10px at right bottom, red, blue)", {5, 5, 100, 50}, 105, 55, 10, 10},
    };
    for (const auto &row : rows) {
        auto g = Gradient(row.Text);
        TZendraRadialGradientLayer layer;
        const float length = SetRadialGeometry(layer, *g, row.Tile);
        EXPECT_NEAR(layer.Center.X, row.Cx, 1e-3) << row.Text;
        EXPECT_NEAR(layer.Center.Y, row.Cy, 1e-3) << row.Text;
        EXPECT_NEAR(layer.RadiusX, row.Rx, 1e-3) << row.Text;
        EXPECT_NEAR(layer.RadiusY, row.Ry, 1e-3) << row.Text;
        // The length used for placing stops is the horizontal radius, for ellipses too.
        EXPECT_EQ(length, layer.RadiusX);
    }
    auto conic = Gradient("conic-gradient(from 30deg, red, blue)");
    TZendraConicGradientLayer layer;
    // A conic gradient has no line, so its length is 0 and that same 0 is passed on when its
    // points are built.
    EXPECT_EQ(SetConicGeometry(layer, *conic, {0, 0, 100, 100}), 0);
    EXPECT_FLOAT_EQ(layer.Center.X, 50);
    // Half the diagonal of the tile, 100 / sqrt(2), so the circle reaches the corners.
    EXPECT_NEAR(layer.Radius, 70.71f, 0.01);
    EXPECT_EQ(layer.StartAngle, 30);
    BuildGradientColorPoints(layer, 0, conic->FunctionId, conic->Stops, TZendraWebColor::Black());
    EXPECT_EQ(Points(layer), "0:255,0,0,255 1:0,0,255,255");
}

// The points are kept between draws and rebuilt when the line length changes, while the geometry
// is set again on each call. PointBuilds() counts the rebuilds.
TEST_F(CssGradientLayerTest, TheBackgroundBuildsPointsOncePerComputedStyle) {
    TZendraBackground background;
    TZendraCssTokenList list = CssStripped("repeating-linear-gradient(red 0px, blue 2px)");
    background.Images.push_back(TZendraImage::Parse(list[0]));
    const TZendraTileRect tile{0, 0, 10, 1000};
    const TZendraLinearGradientLayer *first = background.GetLinearGradient(0, tile, TZendraWebColor::Black());
    ASSERT_NE(first, nullptr);
    // A period of 2 px on 1000 px is 500 copies of two points.
    EXPECT_EQ(first->Points.size(), 1000u);
    // Only the tile's origin differs from the first call, so the length stays 1000 and the same
    // layer object comes back.
    for (int draw = 0; draw < 5; ++draw)
        EXPECT_EQ(background.GetLinearGradient(0, {5, 5, 10, 1000}, TZendraWebColor::Black()), first);
    EXPECT_EQ(background.PointBuilds(), 1);
    // The first pointer sees the new start because the layer was updated in place; a caller must
    // not expect the geometry of an earlier call to last.
    EXPECT_FLOAT_EQ(first->StartPoint.Y, 5); // the geometry follows the tile
    background.GetLinearGradient(0, {0, 0, 10, 500}, TZendraWebColor::Black());
    EXPECT_EQ(background.PointBuilds(), 2); // a new line length
    // Asking for the wrong kind of gradient, or for an index past the images, gives null.
    EXPECT_EQ(background.GetRadialGradient(0, tile, TZendraWebColor::Black()), nullptr);
    EXPECT_EQ(background.GetLinearGradient(1, tile, TZendraWebColor::Black()), nullptr);
    // The next call repeats the last length of 500, so only the forgetting can cause the third
    // build.
    background.ForgetBuiltLayers();
    background.GetLinearGradient(0, {0, 0, 10, 500}, TZendraWebColor::Black());
    EXPECT_EQ(background.PointBuilds(), 3);
}

// Image layers come first in the order of the list, and the colour, once set, is the last layer.
TEST_F(CssGradientLayerTest, LayerCountsAndKinds) {
    TZendraBackground background;
    EXPECT_EQ(background.LayerCount(), 0);
    EXPECT_TRUE(background.IsEmpty());
    // A colour with alpha 0 still counts as a layer, yet the background remains empty because
    // nothing would be painted.
    background.Color = TZendraWebColor::Init(255, 0, 0, 0);
    EXPECT_EQ(background.LayerCount(), 1);
    EXPECT_EQ(background.LayerKind(0), lkColor);
    EXPECT_TRUE(background.IsEmpty());
    for (const char *text : {"url(a.png)", "radial-gradient(red, blue)", "none"}) {
        TZendraCssTokenList list = CssStripped(text);
        background.Images.push_back(TZendraImage::Parse(list[0]));
    }
    EXPECT_EQ(background.LayerCount(), 4);
    EXPECT_EQ(background.LayerKind(0), lkUrl);
    EXPECT_EQ(background.LayerKind(1), lkRadial);
    // An image of "none" keeps its place in the list, so the indexes of the layers after it do not
    // shift.
    EXPECT_EQ(background.LayerKind(2), lkNothing);
    EXPECT_EQ(background.LayerKind(3), lkColor);
    // An index past the last layer is answered with lkNothing as well, so the kind alone does not
    // tell it from "none".
    EXPECT_EQ(background.LayerKind(4), lkNothing);
    EXPECT_FALSE(background.IsEmpty());
}

} // namespace
} // namespace zendra
