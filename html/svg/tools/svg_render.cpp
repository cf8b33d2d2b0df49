// svg-render FILE.svg [--width W] [--height H] [--time T] --png OUT.png: loads the file, draws it
// at W x H pixels (by default its own size, rounded) at animation time T seconds onto a
// transparent picture and writes the PNG. Exits 1 with the cause for a missing file, text that
// is not SVG, a bad option or a picture that cannot be written.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cairo_canvas.h"
#include "canvas_files.h"
#include "svg_canvas_renderer.h"
#include "svg_startup.h"

using namespace zendra;

namespace {

int Fail(const std::string &message) {
    std::fprintf(stderr, "svg-render: %s\n", message.c_str());
    return 1;
}

bool ReadNumber(const char *text, double low, double high, double &value) {
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(value) && value >= low && value <= high;
}

} // namespace

int main(int argc, char **argv) {
    const char *usage = "usage: svg-render FILE.svg [--width W] [--height H] [--time T] --png OUT.png";
    std::string file, png;
    double width = 0, height = 0, time = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if ((arg == "--width" || arg == "--height") && hasValue) {
            if (!ReadNumber(argv[++i], 1, 16384, arg == "--width" ? width : height))
                return Fail(arg + " takes a number of pixels from 1 to 16384, not \"" + argv[i] + "\"");
        } else if (arg == "--time" && hasValue) {
            if (!ReadNumber(argv[++i], 0, 1e7, time))
                return Fail(std::string("--time takes seconds from 0 to 10000000, not \"") + argv[i] + "\"");
        } else if (arg == "--png" && hasValue) {
            png = argv[++i];
        } else if (file.empty() && !arg.starts_with("--")) {
            file = arg;
        } else {
            return Fail(usage);
        }
    }
    if (file.empty() || png.empty())
        return Fail(usage);
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(file, bytes))
        return Fail(file + ": cannot open the file (missing, not a regular file or larger than 1 GiB)");
    if (!IsSvgData(bytes.data(), int32_t(std::min<size_t>(bytes.size(), INT32_MAX))))
        return Fail(file + ": not an SVG document (its first element is not svg)");
    ZendraSvgStartup();
    TZendraCairoCanvas canvas;
    TZendraSvgCanvasRenderer svg(&canvas);
    float w = 0, h = 0;
    if (!svg.LoadSvgBuffer(bytes.data(), int32_t(bytes.size()), w, h))
        return Fail(file + ": the SVG document cannot be read");
    int32_t pw = int32_t(width > 0 ? width : std::clamp(std::nearbyint(double(w)), 1.0, 16384.0));
    int32_t ph = int32_t(height > 0 ? height : std::clamp(std::nearbyint(double(h)), 1.0, 16384.0));
    if (!CanvasSizeAllowed(pw, ph))
        return Fail("a picture of " + std::to_string(pw) + " x " + std::to_string(ph) + " pixels is too large");
    svg.SetAnimationTime(time);
    canvas.BeginCapture(pw, ph, TZendraWebColor::Transparent());
    svg.RenderSvgToRect(0, 0, float(pw), float(ph));
    bool written = canvas.SaveAsPngFile(png);
    canvas.EndCapture();
    if (!written)
        return Fail(png + ": cannot write the PNG");
    return 0;
}
