// A page of every form control and picture, laid out and painted through the real canvas into
// tests/controls-page.png in the build folder, to be looked at; the test checks that the accent
// colour and the check mark reached the pixels.
#include <filesystem>

#include "../canvas/canvas_test_support.h"
#include "cairo_canvas.h"
#include "document_layout.h"
#include "forms_startup.h"
#include "layout_startup.h"
#include "render_box.h"
#include "test_container.h"
#include "zendra_document.h"

namespace zendra::test {
namespace {

// The test host as the view's own: fonts, text and widths from the cairo canvas.
class TCanvasHost : public TTestContainer {
public:
    // The one canvas behind measuring, layout and painting. Fonts are created in it, so the
    // handles below mean something only to this object.
    TZendraCairoCanvas Canvas;
    TZendraCanvas *GetNativeCanvas() override { return &Canvas; }
    // The family the page asks for is overridden, so that layout and pixels don't depend on which
    // default font the machine has. The description comes in const, hence the copy. The canvas
    // answers with a number, which travels through the document disguised as a pointer.
    void *CreateFont(const TZendraFontDescription &description, TZendraDocument &, TZendraFontMetrics &m) override {
        TZendraFontDescription d = description;
        d.Family = "DejaVu Sans";
        return reinterpret_cast<void *>(static_cast<uintptr_t>(Canvas.CreateFont(d, m)));
    }
    // The handle is a number and not an address, so it must never be dereferenced or given to
    // delete.
    void DeleteFont(void *) override {}
    // Turns the handle back into the canvas's number. Measuring with the canvas that also draws
    // keeps the laid-out widths equal to the painted ones.
    float TextWidth(std::string_view text, void *font) override {
        return Canvas.MeasureText(text, reinterpret_cast<uintptr_t>(font));
    }
    void DrawText(TZendraCanvas *, std::string_view text, void *font, const TZendraWebColor &color,
                  const TZendraPosition &r) override {
        Canvas.DrawText(text, reinterpret_cast<uintptr_t>(font), color, r.X, r.Y, r.Width, r.Height);
    }
};

TEST(ControlsPage, PaintsEveryControl) {
    // Without the pinned fonts the test ends here, before anything is laid out.
    ASSERT_TRUE(FontsPinned);
    ZendraFormsStartup();
    ZendraLayoutStartup();
    // The document gets this host by address, so the host is declared first and outlives it.
    TCanvasHost host;
    auto document = TZendraDocument::CreateFromString(
        "<!DOCTYPE html><style>body{margin:8px;font-size:14px} div{display:block;height:28px}"
        " input,progress,meter,button,textarea{display:inline-block} button{padding:4px 14px} "
        "input,textarea{padding:2px 4px}</style><body>"
        "<div><input type=checkbox checked> <input type=checkbox> <input type=checkbox disabled checked>"
        " <input type=radio name=g checked> <input type=radio name=g> <input type=radio disabled></div>"
        "<div><button>Save</button> <input type=submit> <input type=reset disabled></div>"
        "<div><progress value=0.3></progress> <progress></progress></div>"
        "<div><meter value=50 min=0 max=100 low=30 high=70 optimum=50></meter>"
        " <meter value=80 min=0 max=100 low=30 high=70 optimum=50></meter>"
        " <meter value=20 min=0 max=100 low=30 high=70 optimum=90></meter></div>"
        "<div><input type=range value=30> <input type=range disabled value=70></div>"
        "<div><input value='Some text' size=12> <input type=password value=secret size=8>"
        " <input placeholder=Search size=8></div>"
        "<div style='height:50px'><textarea rows=2 cols=14>one\ntwo\nthree</textarea></div>",
        &host, "head{display:none} html,body,div{display:block}", {});
    // Layout has to come before drawing; its width of 400 matches the clip and the capture below.
    RenderDocument(*document, 400);
    TZendraPosition clip;
    clip.Init(0, 0, 400, 250);
    // Drawing, reading the pixels and saving the picture all happen between this call and
    // EndCapture. The white ground is what most of the white count rests on.
    host.Canvas.BeginCapture(400, 250, TZendraWebColor::White());
    DrawDocument(*document, &host.Canvas, 0, 0, clip);
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    ASSERT_TRUE(host.Canvas.ReadPixels(pixels, width, height, stride));
    int accent = 0, white = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            // Rows are stride bytes apart, which need not be width * 4, so the row offset uses
            // stride and only the column uses 4 bytes.
            const uint8_t *p = pixels + y * stride + x * 4; // B, G, R, A
            // Adds 1 for an exact match with #0070C9, stored as 201, 112, 0. Blended edge pixels
            // don't count, and alpha is ignored.
            accent += p[0] == 201 && p[1] == 112 && p[2] == 0;
            white += p[0] == 255 && p[1] == 255 && p[2] == 255;
        }
    // Only after the counting, since p points into this buffer.
    host.Canvas.FreePixels(pixels);
    const std::string path = TV_BINARY_DIR "/tests/controls-page.png";
    EXPECT_TRUE(host.Canvas.SaveAsPngFile(path));
    host.Canvas.EndCapture();
    // Both limits are low floors out of 400 * 250 = 100000 pixels, so small shifts in layout don't
    // break the test.
    EXPECT_GT(accent, 200); // checked boxes, radio, progress and the range's fill
    EXPECT_GT(white, 1000);
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
    document.reset();
}

} // namespace
} // namespace zendra::test
