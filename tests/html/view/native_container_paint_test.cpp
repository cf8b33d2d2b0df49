// The host's drawing on a real canvas: colour layers clipped to their clip box and corners, image
// layers tiled by their repeat, and list markers by their type.
#include <gtest/gtest.h>

#include "background_layer.h"
#include "native_container_test_support.h"

namespace zendra::test {
namespace {

const TZendraWebColor kBlue = TZendraWebColor::Init(0, 0, 255, 255);

class NativeContainerPaint : public ::testing::Test {
protected:
    void SetUp() override { Canvas.BeginCapture(60, 30, TZendraWebColor::White()); }
    void TearDown() override { Canvas.EndCapture(); }
    // "B" blue, "R" the fixture red, "W" white, "?" anything else, at (x, y). Reading ends the
    // capture's drawing: draw everything first.
    char At(int x, int y) {
        uint8_t *p = nullptr;
        int32_t w = 0, h = 0, stride = 0;
        if (!Canvas.ReadPixels(p, w, h, stride))
            return '!';
        const uint8_t *px = p + y * stride + x * 4; // B, G, R, A
        const char c = px[0] == 255 && px[1] == 0 && px[2] == 0       ? 'B'
                       : px[0] == 10 && px[1] == 10 && px[2] == 200   ? 'R'
                       : px[0] == 255 && px[1] == 255 && px[2] == 255 ? 'W'
                                                                      : '?';
        Canvas.FreePixels(p);
        return c;
    }
    static TZendraBackgroundLayer Layer(float x, float y, float w, float h) {
        TZendraBackgroundLayer layer;
        layer.BorderBox.Init(x, y, w, h);
        layer.ClipBox = layer.BorderBox;
        return layer;
    }

    TCountingCanvas Canvas;
    TZendraNativeContainer Host{&Canvas};
};

TEST_F(NativeContainerPaint, AColourLayerFillsItsBorderBoxInsideItsClipAndCorners) {
    TZendraBackgroundLayer layer = Layer(0, 0, 60, 30);
    layer.ClipBox.Init(10, 0, 40, 30);
    layer.Radii = {10, 10, 10, 10, 10, 10, 10, 10};
    Host.DrawSolidFill(nullptr, layer, kBlue);
    Host.DrawSolidFill(nullptr, Layer(0, 0, 60, 30), TZendraWebColor::Init(255, 0, 0, 0));
    EXPECT_EQ(At(30, 15), 'B');
    EXPECT_EQ(At(5, 15), 'W') << "outside the clip box; a transparent colour draws nothing";
    EXPECT_EQ(At(10, 0), 'W') << "outside the rounded corner";
}

TEST_F(NativeContainerPaint, AnImageLayerRepeatsOnlyAlongItsRepeatAxes) {
    std::string png = PngBytes(10, 10);
    TReadOnlyStream stream = StreamOf(png);
    Host.AddImage("tile", stream);
    const struct {
        uint8_t Repeat;
        const char *Row5, *Row15; // the picture at x = 5, 15, 25 on rows 5 and 15
    } cases[] = {{0, "RRR", "RRR"}, {1, "RRR", "WWW"}, {2, "RWW", "RWW"}, {3, "RWW", "WWW"}};
    for (const auto &c : cases) {
        Canvas.EndCapture();
        Canvas.BeginCapture(60, 30, TZendraWebColor::White());
        TZendraBackgroundLayer layer = Layer(0, 0, 30, 20);
        layer.ImageRect.Init(0, 0, 10, 10);
        layer.Repeat = c.Repeat;
        Host.DrawBackground(nullptr, layer, "#tile", {}, 0, 0);
        EXPECT_EQ(At(45, 5), 'W') << "nothing outside the clip box";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(At(5 + 10 * i, 5), c.Row5[i]) << int(c.Repeat) << " x " << 5 + 10 * i;
            EXPECT_EQ(At(5 + 10 * i, 15), c.Row15[i]) << int(c.Repeat) << " x " << 5 + 10 * i;
        }
    }
}

TEST_F(NativeContainerPaint, ListMarkersAreDrawnByTheirType) {
    TZendraListMarker marker;
    marker.Color = kBlue;
    marker.Pos.Init(0, 0, 20, 10); // a 10 px marker: the lesser side
    marker.MarkerType = 3;         // square
    Host.DrawListMarker(nullptr, marker);
    marker.Pos.Init(30, 0, 10, 10);
    marker.MarkerType = 2; // disc
    Host.DrawListMarker(nullptr, marker);
    marker.Pos.Init(45, 0, 10, 10);
    marker.MarkerType = 1; // circle: an outline
    Host.DrawListMarker(nullptr, marker);
    EXPECT_EQ(At(1, 1), 'B');
    EXPECT_EQ(At(15, 5), 'W');
    EXPECT_EQ(At(35, 5), 'B');
    EXPECT_EQ(At(30, 0), 'W') << "round";
    EXPECT_EQ(At(50, 5), 'W');
}

} // namespace
} // namespace zendra::test
