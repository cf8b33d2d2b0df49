// The SVG renderer against librsvg: each file parsed and drawn at the same size onto an ARGB
// surface, ours through the cairo canvas, librsvg's on cairo directly; then an animated frame's
// cost against a 60 Hz frame, and the wake-ups of a frozen animation.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "best_seconds.h"
#include "bench_report.h"
#include "cairo_canvas.h"
#include "svg_canvas_renderer.h"
#include "svg_startup.h"

using namespace zendra;

namespace {

// Builds SVG documents as text, times two renderers on each of them, then measures our renderer
// alone on animated pictures. The corpus pairs each text with an output size, and both timing
// functions take the same pair, parse the text anew in every round and draw it onto a square of
// that size. The main function turns the seconds into files per second for the report. The
// animation part instead keeps one renderer and one canvas: it loads a picture once, moves its
// clock and redraws, then loads a second picture and only questions its timeline.
struct TCase {
    std::string Name, Text;
    // Side of the square output in pixels, independent of the viewBox: the icons have a 64-unit
    // viewBox and a Size of 512, so they are drawn at 8 times their own size.
    int Size;
};

// The body is pasted in unescaped, so it must already be well-formed markup.
std::string Svg(int viewBox, const std::string &body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(viewBox) + "' height='" +
           std::to_string(viewBox) + "' viewBox='0 0 " + std::to_string(viewBox) + " " + std::to_string(viewBox) +
           "'>" + body + "</svg>";
}

std::vector<TCase> Corpus() {
    std::vector<TCase> cases;
    std::string icon = "<defs><linearGradient id='g' x2='0' y2='1'><stop offset='0' stop-color='#4f8fe6'/>"
                       "<stop offset='1' stop-color='#1d4f9c'/></linearGradient><radialGradient id='r'>"
                       "<stop offset='0' stop-color='#fff'/><stop offset='1' stop-color='#f3d36b'/>"
                       "</radialGradient></defs>";
    // Four columns and three rows: the last rectangle starts at 49,44 and ends at 61,60, inside
    // the 64-unit box. Odd ones take the linear gradient, even ones the radial one.
    for (int i = 0; i < 12; ++i)
        icon += "<rect x='" + std::to_string(4 + (i % 4) * 15) + "' y='" + std::to_string(4 + (i / 4) * 20) +
                "' width='12' height='16' rx='2' fill='url(#" + (i % 2 ? "g" : "r") + ")' stroke='#123' />";
    cases.push_back({"icons", Svg(64, icon), 512});
    // A long traced outline: short segments that wander down the picture row by row.
    std::string path = "<path fill='none' stroke='black' d='M0 0";
    // The text's length ends the loop, not a segment count. Step 5 gives x 5 and y int(3 *
    // sin(1.5)) = 2, so " L5 2". Every 512 steps x returns to 0 and the base line drops by 4;
    // after 128 rows it starts again at the top, over the earlier rows.
    for (int i = 0; path.size() < 1000000; ++i)
        path +=
            " L" + std::to_string(i % 512) + " " + std::to_string(int(((i / 512) * 4) % 512 + 3 * std::sin(i * 0.3)));
    cases.push_back({"path-1mb", Svg(512, path + "'/>"), 512});
    std::string arcs;
    // The ends lie at least 390 units apart, too far for radii of 40 and 20, so by the SVG rules
    // the renderer must scale the radii up. The rotation grows by one degree per arc.
    for (int i = 0; i < 400; ++i)
        arcs += "<path fill='none' stroke='navy' d='M" + std::to_string(i % 500) + " 10 A 40 20 " + std::to_string(i) +
                " 1 1 " + std::to_string((i * 7) % 500) + " 400'/>";
    cases.push_back({"arcs", Svg(512, arcs), 512});
    // The gradient vector is 0.02 of the box, about 10 pixels of 512, so the ramp is repeated some
    // 50 times, every other one reversed.
    cases.push_back({"reflect-gradient",
                     Svg(512, "<defs><linearGradient id='g' x2='0.02' spreadMethod='reflect'><stop offset='0' "
                              "stop-color='red'/><stop offset='1' stop-color='blue'/></linearGradient></defs>"
                              "<rect width='512' height='512' fill='url(#g)'/>"),
                     512});
    // Tiles of 8 units over 512 make 64 x 64 = 4096 repeats.
    cases.push_back({"pattern-tiles",
                     Svg(512, "<defs><pattern id='p' width='8' height='8' patternUnits='userSpaceOnUse'>"
                              "<circle cx='4' cy='4' r='3' fill='teal'/></pattern></defs>"
                              "<rect width='512' height='512' fill='url(#p)'/>"),
                     512});
    cases.push_back({"mask",
                     Svg(512, "<defs><mask id='m'><rect width='512' height='512' fill='white'/>"
                              "<circle cx='256' cy='256' r='120' fill='black'/></mask></defs>"
                              "<rect width='512' height='512' fill='orange' mask='url(#m)'/>"),
                     512});
    std::string markers = "<defs><marker id='m' markerWidth='6' markerHeight='6' refX='3' refY='3' orient='auto'>"
                          "<path d='M0 0 L6 3 L0 6 Z' fill='red'/></marker></defs>";
    // Each line carries two markers, 600 in all, turned to the line's own direction by
    // orient='auto'.
    for (int i = 0; i < 300; ++i)
        markers += "<line x1='" + std::to_string(i) + "' y1='10' x2='" + std::to_string(500 - i) +
                   "' y2='500' stroke='black' marker-start='url(#m)' marker-end='url(#m)'/>";
    cases.push_back({"markers", Svg(512, markers), 512});
    return cases;
}

double Ours(const TCase &c, int rounds) {
    TZendraCairoCanvas canvas;
    // The canvas outlives the rounds, so making it is not timed; the renderer is made inside, so
    // no parsed document carries over to the next round.
    return BestSeconds(rounds, [&] {
        TZendraSvgCanvasRenderer svg(&canvas);
        float w, h;
        svg.LoadSvgText(c.Text, w, h);
        canvas.BeginCapture(c.Size, c.Size, TZendraWebColor::Transparent());
        svg.RenderSvgToRect(0, 0, float(c.Size), float(c.Size));
        canvas.EndCapture();
    });
}

double Librsvg(const TCase &c, int rounds) {
    return BestSeconds(rounds, [&] {
        RsvgHandle *handle =
            rsvg_handle_new_from_data(reinterpret_cast<const guint8 *>(c.Text.data()), gsize(c.Text.size()), nullptr);
        cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.Size, c.Size);
        cairo_t *cr = cairo_create(surface);
        RsvgRectangle viewport = {0, 0, double(c.Size), double(c.Size)};
        // The handle is null when the text does not parse; drawing and the unref below are both
        // skipped then.
        if (handle)
            rsvg_handle_render_document(handle, cr, &viewport, nullptr);
        cairo_surface_flush(surface);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        if (handle)
            g_object_unref(handle);
    });
}

} // namespace

int main() {
    ZendraSvgStartup();
    for (const TCase &c : Corpus()) {
        double ours = Ours(c, 3), theirs = Librsvg(c, 3);
        // Seconds become rates, so higher is better: 0.02 s per file reads as 50 files/s.
        BenchReport("svg-" + c.Name + "-per-second", 1 / ours, "files/s", 1 / theirs, "librsvg");
    }
    // An animated picture: one frame of applying and drawing, against a 60 Hz frame's time.
    const std::string animated =
        Svg(64, "<circle cx='32' cy='32' r='20' fill='none' stroke='#2f6fd0' stroke-width='6'>"
                "<animateTransform attributeName='transform' type='rotate' from='0 32 32' to='360 32 32' "
                "dur='1.2s' repeatCount='indefinite'/><animate attributeName='opacity' values='1;0.3;1' "
                "dur='1.2s' repeatCount='indefinite'/></circle>");
    TZendraCairoCanvas canvas;
    TZendraSvgCanvasRenderer svg(&canvas);
    float w, h;
    svg.LoadSvgText(animated, w, h);
    // One capture spans all the frames, which keeps its setup and end out of the frame time.
    canvas.BeginCapture(64, 64, TZendraWebColor::Transparent());
    int frame = 0;
    double frameSeconds = BestSeconds(200, [&] {
        // Each call moves the clock by 1/60 s, so successive frames differ; 72 calls make one 1.2
        // s turn.
        svg.SetAnimationTime(++frame / 60.0);
        svg.RenderSvgToRect(0, 0, 64, 64);
    });
    canvas.EndCapture();
    // Multiplying by 60 divides by a frame's length: 2 ms gives 0.12. The baseline is a fixed
    // budget, not a measured peer.
    BenchReport("svg-animated-frame-share", frameSeconds * 60, "of-frame", 0.25, "quarter-frame-budget");
    // A frozen animation asked after its end: the wake-ups it asks for in a minute of frames.
    svg.LoadSvgText(Svg(64, "<rect width='10' height='10'><animate attributeName='x' from='0' to='10' dur='1s' "
                            "fill='freeze'/></rect>"),
                    w, h);
    auto timeline = svg.CreateTimeline();
    int wakes = 0;
    // Frames 120 to 3719 are 3600 frames, 60 s from the second second on, well after the
    // animation's end at 1 s. A finite next change time counts as one wake-up; a null timeline
    // counts none.
    for (int i = 120; i < 3720; ++i)
        wakes += timeline && std::isfinite(timeline->NextChangeTime(i / 60.0));
    BenchReport("svg-frozen-wakeups", wakes, "wakes/min", 0, "none-frozen");
    return 0;
}
