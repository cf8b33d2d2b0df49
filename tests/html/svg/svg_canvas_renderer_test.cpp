// The canvas renderer against a canvas that records its calls: paint order, dashes cleared,
// gradient layers and spread copies, pattern tiles and their limits, the image cache, the
// placement of the document and the sniffing of SVG bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "svg_canvas_renderer.h"

namespace zendra {
namespace {

// %g drops trailing zeros, so whole numbers read as "10" in the expected traces.
std::string Num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

// Writes alpha even when opaque, so expected traces contain "/255".
std::string Color(const TZendraWebColor &c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02x%02x%02x/%d", c.R, c.G, c.B, c.A);
    return text;
}

// Records paints and state calls (not path points, which the core's tests cover). Offscreen
// tiles are refused unless Offscreen is set; images "load" for names that start with "ok".
class TRecordingCanvas : public TZendraCanvas {
public:
    std::vector<std::string> Calls;
    // Gradient layers are kept whole, because the trace shows just the number of stops while the
    // spread test looks at their colours and positions.
    std::vector<TZendraLinearGradientLayer> Linear;
    bool Offscreen = false;
    bool Frames = true; // record SaveState and RestoreState
    // Loads counts tries to open a file and Decodes tries to read a stream, whether they succeed
    // or not, so the cache test can tell a remembered result from a new try.
    int Loads = 0, Decodes = 0;
    size_t Paths = 0; // path commands issued, replays included

    std::string Trace() const {
        std::string out;
        for (const std::string &call : Calls)
            out += (out.empty() ? "" : "; ") + call;
        return out;
    }
    void Add(std::string call) { Calls.push_back(std::move(call)); }

    void SaveState() override {
        if (Frames)
            Add("save");
    }
    void RestoreState() override {
        if (Frames)
            Add("restore");
    }
    // Path commands are counted but leave no line, which keeps the expected traces down to the
    // paints.
    void MoveTo(float, float) override { ++Paths; }
    void LineTo(float, float) override { ++Paths; }
    void CubicTo(float, float, float, float, float, float) override { ++Paths; }
    void ClosePath() override { ++Paths; }
    void FillPath(const TZendraWebColor &c, bool) override { Add("fill " + Color(c)); }
    // DashArray is read at the moment of the stroke, so dashes left over from an earlier shape
    // would show up as "dashed" on this one.
    void StrokePath(const TZendraWebColor &c, float w) override {
        Add("stroke " + Color(c) + " w" + Num(w) + (DashArray.empty() ? "" : " dashed"));
    }
    void FillAndStrokePath(const TZendraWebColor &f, const TZendraWebColor &s, float w, bool) override {
        Add("fill+stroke " + Color(f) + " " + Color(s) + " w" + Num(w));
    }
    void DiscardPath() override { Add("discard"); }
    void ClipToPath(bool) override { Add("clip"); }
    // The number after "linear" is the count of colour stops in the layer.
    void FillPathLinearGradient(const TZendraLinearGradientLayer &layer, bool) override {
        Linear.push_back(layer);
        Add("fill linear " + std::to_string(layer.Points.size()));
    }
    void StrokePathLinearGradient(const TZendraLinearGradientLayer &layer, float) override {
        Linear.push_back(layer);
        Add(std::string("stroke linear") + (DashArray.empty() ? "" : " dashed"));
    }
    void FillPathRadialGradient(const TZendraRadialGradientLayer &layer, bool) override {
        Add("fill radial " + Num(layer.Center.X) + "," + Num(layer.Center.Y) + " r" + Num(layer.RadiusX));
    }
    // Scale and offset are enough for these tests; the two skew terms are left out of the line, so
    // a rotation would not be recognisable in a trace.
    void ConcatTransform(float a, float, float, float d, float e, float f) override {
        Add("transform " + Num(a) + " " + Num(d) + " " + Num(e) + " " + Num(f));
    }
    void PushClipBox(const TZendraPosition &r, const TZendraBorderRadii &) override {
        Add("clipbox " + Num(r.Width) + "x" + Num(r.Height));
    }
    // Returning false makes the renderer draw a pattern tile by tile. After true, the tile's own
    // calls land in the same trace, between this line and "tiled".
    bool BeginOffscreen(int32_t w, int32_t h) override {
        if (!Offscreen)
            return false;
        Add("offscreen " + std::to_string(w) + "x" + std::to_string(h));
        return true;
    }
    // A fixed handle other than 0, so that the finished tile counts as an image.
    TZendraImageHandle EndOffscreen() override { return 7; }
    void DrawImageTiled(TZendraImageHandle, float, float, float tw, float th, float, float, float aw,
                        float ah) override {
        Add("tiled " + Num(tw) + "x" + Num(th) + " over " + Num(aw) + "x" + Num(ah));
    }
    // 5 is the handle that shows up as "image 5"; 0 tells the renderer that loading failed.
    TZendraImageHandle LoadImageFile(const std::string &name) override {
        ++Loads;
        return name.starts_with("ok") ? 5 : 0;
    }
    // Decoding fails here without exception, which is what the cache test needs to see a failure
    // remembered.
    TZendraImageHandle LoadImageFromStream(TStream *) override {
        ++Decodes;
        return 0;
    }
    void DrawImage(TZendraImageHandle image, float, float, float, float) override {
        Add("image " + std::to_string(image));
    }
    void BeginMask(TZendraImageHandle, float, float, float, float) override { Add("mask"); }
    void EndMask() override { Add("endmask"); }

    // From here on the overrides record nothing. A renderer that called one of them would leave no
    // mark in the trace, so a test about such a call has to add a line first.
    float MeasureText(std::string_view, TZendraFontHandle) override { return 0; }
    void DeleteFont(TZendraFontHandle) override {}
    void BeginPaint(TZendraDeviceContext) override {}
    void EndPaint() override {}
    void FillRect(float, float, float, float, const TZendraWebColor &) override {}
    void FillBox(float, float, float, float, const TZendraBorderRadii &, const TZendraWebColor &) override {}
    void FillLinearGradient(float, float, float, float, const TZendraBorderRadii &,
                            const TZendraLinearGradientLayer &) override {}
    void FillRadialGradient(float, float, float, float, const TZendraBorderRadii &,
                            const TZendraRadialGradientLayer &) override {}
    void FillConicGradient(float, float, float, float, const TZendraBorderRadii &,
                           const TZendraConicGradientLayer &) override {}
    void DrawBorders(const TZendraBorders &, const TZendraPosition &, bool) override {}
    // The metrics are cleared so that the caller does not read leftover values.
    TZendraFontHandle CreateFont(const TZendraFontDescription &, TZendraFontMetrics &metrics) override {
        metrics = {};
        return 0;
    }
    void DrawText(std::string_view, TZendraFontHandle, const TZendraWebColor &, float, float, float, float) override {}
    // 72 points and 96 pixels make an inch, so 12 points are 16 pixels.
    float PointsToPixels(float points) override { return points * 96 / 72; }
    TZendraImageHandle CreateImage(int32_t, int32_t, const uint8_t *, int32_t) override { return 0; }
    void FreeImage(TZendraImageHandle) override {}
    void GetImageSize(TZendraImageHandle, float &width, float &height) override { width = height = 0; }
    void BeginCapture(int32_t, int32_t, const TZendraWebColor &) override {}
    void EndCapture() override {}
    void FillEllipse(float, float, float, float, const TZendraWebColor &) override {}
    void DrawEllipse(float, float, float, float, const TZendraWebColor &, float) override {}
    void DrawRect(float, float, float, float, const TZendraWebColor &, float) override {}
    void DrawLine(float, float, float, float, const TZendraWebColor &, float, uint8_t) override {}
    void DrawPolyline(const float *, int32_t, const TZendraWebColor &, float) override {}
};

// The calls of drawing the body inside a 100 x 100 svg, without the document's own frame.
std::string Draw(TRecordingCanvas &canvas, const std::string &body, const std::string &defs = "") {
    // The renderer lasts for this call while the canvas belongs to the caller. A second Draw on
    // the same canvas would append to the first trace, so tests use a new canvas for each drawing.
    TZendraSvgCanvasRenderer svg(&canvas);
    float w, h;
    EXPECT_TRUE(svg.LoadSvgText("<svg width='100' height='100'><defs>" + defs + "</defs>" + body + "</svg>", w, h));
    svg.RenderDocument();
    return canvas.Trace();
}

const char *kGradient = "<linearGradient id='g'><stop offset='0' stop-color='red'/>"
                        "<stop offset='1' stop-color='blue'/></linearGradient>";

// Body is drawn with the shared gradients in reach, and Expected is the whole trace, so an extra
// paint fails the case as much as a missing one.
struct TOrderCase {
    const char *Body, *Expected;
};

TEST(SvgCanvasRenderer, PaintOrder) {
    // Solid fill and stroke in the normal order go out as one call; paint-order splits them in
    // two. A path that is not painted still has to be discarded, or its points would join the next
    // shape. That is why a missing fill server gives "discard" and then the stroke, for which the
    // path is issued again. A stroke opacity of 0.5 makes alpha 127.5, written as 128.
    const TOrderCase cases[] = {
        {"<rect width='10' height='10' fill='#f00' stroke='#00f'/>", "fill+stroke #ff0000/255 #0000ff/255 w1"},
        {"<rect width='10' height='10' fill='#f00' stroke='#00f' paint-order='stroke'/>",
         "stroke #0000ff/255 w1; fill #ff0000/255"},
        {"<rect width='10' height='10' fill='none' stroke='#00f' stroke-opacity='0.5'/>", "stroke #0000ff/128 w1"},
        {"<rect width='10' height='10' fill='none'/>", "discard"},
        // A fill, then the path replayed for a dashed gradient stroke; the dashes end with it.
        {"<rect width='10' height='10' fill='#f00' stroke='url(#g)' stroke-dasharray='2'/>"
         "<rect width='10' height='10' fill='none' stroke='#000'/>",
         "fill #ff0000/255; stroke linear dashed; stroke #000000/255 w1"},
        {"<rect width='10' height='10' fill='url(#one)'/>", "fill #00ff00/255"},
        {"<rect width='10' height='10' fill='url(#none)'/>", "discard"},
        {"<rect width='10' height='10' fill='url(#missing)' stroke='#000'/>", "discard; stroke #000000/255 w1"},
        // A bounding-box gradient on a line of no height paints nothing; in user space it strokes.
        {"<line x2='10' fill='none' stroke='url(#g)'/>", "discard"},
        {"<line x2='10' fill='none' stroke='url(#u)'/>", "stroke linear"},
    };
    // Gradient 'one' has a single stop and acts as a solid colour, 'none' has no stop and paints
    // nothing, and 'u' takes its stops from 'g' through href but measures in user space.
    const std::string defs = std::string(kGradient) +
                             "<linearGradient id='one'><stop offset='0' stop-color='lime'/></linearGradient>"
                             "<linearGradient id='none'/>"
                             "<linearGradient id='u' href='#g' gradientUnits='userSpaceOnUse'/>";
    for (const TOrderCase &c : cases) {
        TRecordingCanvas canvas;
        // Saves and restores would surround the shapes in the trace and hide the order of paints
        // that this test is about.
        canvas.Frames = false;
        EXPECT_EQ(Draw(canvas, c.Body, defs), c.Expected) << c.Body;
    }
}

TEST(SvgCanvasRenderer, SpreadCopies) {
    TRecordingCanvas canvas;
    // The line covers a tenth of the box: ten copies, every other one reversed.
    Draw(canvas, "<rect width='100' height='10' fill='url(#r)'/>",
         "<linearGradient id='r' x2='0.1' spreadMethod='reflect'><stop offset='0' stop-color='red'/>"
         "<stop offset='1' stop-color='blue'/></linearGradient>");
    ASSERT_EQ(canvas.Linear.size(), 1u);
    const auto &points = canvas.Linear[0].Points;
    // Ten copies of two stops. Copy two holds points 2 and 3 and runs from 0.1 to 0.2 of the
    // stretched line, blue first because it is reversed.
    ASSERT_EQ(points.size(), 20u);
    EXPECT_EQ(points[0].Color.R, 255);
    EXPECT_EQ(points[2].Color.B, 255); // the second copy starts with the last stop
    EXPECT_FLOAT_EQ(points[3].Position, 0.2f);
    // The line is stretched from a tenth of the box to its whole width, in units of the box.
    EXPECT_FLOAT_EQ(canvas.Linear[0].EndPoint.X, 1);

    // A line a thousandth of the box long: 256 copies centred on the box.
    TRecordingCanvas tiny;
    Draw(tiny, "<rect width='100' height='10' fill='url(#t)'/>",
         "<linearGradient id='t' x2='0.001' spreadMethod='repeat'><stop offset='0' stop-color='red'/>"
         "<stop offset='1' stop-color='blue'/></linearGradient>");
    ASSERT_EQ(tiny.Linear.size(), 1u);
    // Covering the box would take 1000 copies; the limit leaves 256, with two stops each.
    EXPECT_EQ(tiny.Linear[0].Points.size(), 512u);
    // Start and end add up to 1 when their middle is at 0.5, the centre of the box.
    EXPECT_NEAR(tiny.Linear[0].StartPoint.X + tiny.Linear[0].EndPoint.X, 1.0, 0.01);
}

TEST(SvgCanvasRenderer, PatternTiles) {
    // 'W' marks the tile size, which the lambda below fills in for width and height alike.
    const std::string pattern = "<pattern id='p' patternUnits='userSpaceOnUse' width='W' height='W'>"
                                "<rect width='1' height='1'/></pattern>";
    // Draws a 100 x 100 rect filled with tiles of the given size and returns the trace. The
    // offscreen flag picks between one tile image repeated and tiles drawn one after another.
    auto draw = [&](const std::string &width, bool offscreen) {
        TRecordingCanvas canvas;
        canvas.Offscreen = offscreen;
        std::string defs = pattern;
        // The loop ends because each pass takes out one 'W' and the number put in contains none.
        for (size_t at; (at = defs.find("'W'")) != std::string::npos;)
            defs.replace(at, 3, "'" + width + "'");
        auto started = std::chrono::steady_clock::now();
        Draw(canvas, "<rect width='100' height='100' fill='url(#p)'/>", defs);
        // A count of tiles that got past the limit would show here as running time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << width;
        return canvas.Trace();
    };
    const std::string once = draw("10", true);
    // The tile is drawn once at its own size and scale, then repeated over the area of the shape.
    EXPECT_NE(once.find("offscreen 10x10; transform 1 1 0 0"), std::string::npos) << once;
    EXPECT_NE(once.find("tiled 10x10 over 100x100"), std::string::npos);
    // Tile by tile: 100 tiles, each clipped; a million tiles are too many and draw nothing; a
    // width of 1e-30 makes a count beyond any integer, which must not wrap below the limit.
    const std::string each = draw("10", false);
    // Counts the clips in the trace; the step of 4 moves past the word just found.
    size_t clips = 0;
    for (size_t at = 0; (at = each.find("clip", at)) != std::string::npos; at += 4)
        ++clips;
    // One clip for the shape itself, then 10 x 10 tiles of 10 units on 100 x 100.
    EXPECT_EQ(clips, 1u + 100u);
    // What remains is the frame: the shape is still clipped and both saves are restored, but
    // nothing is painted. A width of 0.1 means 1000 tiles along each side.
    for (const char *width : {"0.1", "1e-30"})
        EXPECT_EQ(draw(width, false), "save; save; clip; restore; restore") << width;
    // One tile covering the shape is drawn directly; a tile of 1e-30 is one pixel offscreen.
    EXPECT_EQ(draw("100000", true).find("offscreen"), std::string::npos);
    EXPECT_NE(draw("1e-30", true).find("offscreen 1x1"), std::string::npos);
}

TEST(SvgCanvasRenderer, ImageCache) {
    TRecordingCanvas canvas;
    // The renderer goes on using the canvas through this pointer, so the canvas is declared first
    // and destroyed last.
    TZendraSvgCanvasRenderer svg(&canvas);
    // 22 characters of prefix and 300 of data make the 322 that the key is checked for below.
    const std::string longUrl = "data:image/png;base64," + std::string(300, 'A');
    EXPECT_EQ(svg.GetCachedImage(longUrl), 0u);
    EXPECT_EQ(svg.GetCachedImage(longUrl), 0u);
    EXPECT_EQ(canvas.Decodes, 1); // decoded once, failure remembered
    EXPECT_EQ(svg.GetCachedImage("missing.png"), 0u);
    EXPECT_EQ(svg.GetCachedImage("missing.png"), 0u);
    EXPECT_EQ(canvas.Loads, 2); // a file that failed is tried again
    EXPECT_EQ(svg.GetCachedImage("ok.png"), 5u);
    EXPECT_EQ(svg.GetCachedImage("ok.png"), 5u);
    // The third load is the first request for ok.png; the second request is answered from the
    // cache.
    EXPECT_EQ(canvas.Loads, 3);

    const std::string key = MakeImageCacheKey(longUrl);
    // A long data URL is replaced by its length and 16 more characters, so the key stays short
    // however large the image is. A short one serves as its own key.
    EXPECT_EQ(key.substr(0, 9), "data:322:");
    EXPECT_EQ(key.size(), 9u + 16u);
    EXPECT_EQ(MakeImageCacheKey("data:short"), "data:short");
}

// A mask whose image does not load must not open one on the canvas, yet its EndMask still arrives.
// The renderer has to match ends to begins, so that two begins, one of them failed, lead to a
// single "mask; endmask" pair.
TEST(SvgCanvasRenderer, MasksThatDoNotLoad) {
    TRecordingCanvas canvas;
    TZendraSvgCanvasRenderer svg(&canvas);
    svg.BeginMask("gone.png", 0, 0, 1, 1);
    svg.BeginMask("ok.png", 0, 0, 1, 1);
    svg.EndMask();
    svg.EndMask();
    svg.EndMask(); // unpaired: nothing
    EXPECT_EQ(canvas.Trace(), "mask; endmask");
}

TEST(SvgCanvasRenderer, RenderToRect) {
    // A 100 x 100 box in a 200 x 100 target gets the smaller scale, 1, and half of the spare 100
    // on its left: the offset 50. In the second row overflow='hidden' adds the clip, and the last
    // transform moves the view box origin (10, 20) to zero. The clip comes before that move, so it
    // is given in the box's placed position.
    const std::pair<const char *, const char *> cases[] = {
        {"<svg viewBox='0 0 100 100'/>", "transform 1 1 0 0; transform 1 1 50 0; transform 1 1 0 0"},
        {"<svg viewBox='10 20 100 100' overflow='hidden'/>",
         "transform 1 1 0 0; transform 1 1 50 0; transform 1 1 0 0; clipbox 100x100; transform 1 1 -10 -20"},
    };
    for (auto [text, expected] : cases) {
        TRecordingCanvas canvas;
        TZendraSvgCanvasRenderer svg(&canvas);
        float w, h;
        ASSERT_TRUE(svg.LoadSvgText(text, w, h));
        svg.RenderSvgToRect(0, 0, 200, 100);
        // The outer save and restore must surround the transforms, or the placement would carry
        // over to whatever is drawn next.
        EXPECT_EQ(canvas.Trace(), std::string("save; ") + expected + "; restore") << text;
    }
    TRecordingCanvas canvas;
    TZendraSvgCanvasRenderer svg(&canvas);
    float w, h;
    ASSERT_TRUE(svg.LoadSvgText("<svg viewBox='0 0 100 100'/>", w, h));
    // A square target leaves no spare room, so the centring step is missing and the scale is 400 /
    // 100 = 4.
    svg.RenderSvgToRect(0, 0, 400, 400);
    EXPECT_EQ(canvas.Trace(), "save; transform 1 1 0 0; transform 4 4 0 0; restore");
}

TEST(SvgCanvasRenderer, SniffsSvg) {
    // The first row puts a byte order mark, an XML declaration, a comment with "--" inside and a
    // doctype with a quoted '>' before an upper-case root, so the check has to step over each of
    // them properly. An svg inside an HTML page, a cut-off tag and leading text do not count.
    const std::pair<std::string, bool> cases[] = {
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- a -- b -->\n<!DOCTYPE svg [<!ENTITY a '>'>]>\n<SVG/>", true},
        {"<svg xmlns='http://www.w3.org/2000/svg'/>", true},
        {"<!DOCTYPE html><html><svg/></html>", false},
        {"<sv", false},
        {"text <svg>", false},
        {"", false},
    };
    for (const auto &[text, svg] : cases)
        EXPECT_EQ(IsSvgData(text.data(), int32_t(text.size())), svg) << text;
    // A null pointer is refused even with a length above zero, so the data must not be read before
    // that check.
    EXPECT_FALSE(IsSvgData(nullptr, 5));
}

} // namespace
} // namespace zendra
