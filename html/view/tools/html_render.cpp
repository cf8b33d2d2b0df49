// html-render PAGE.html [--width W] [--png OUT.png] [--boxes OUT.json]: loads the page with the
// view's host and the user-agent sheet, lays it out at width W (800 by default), paints it on an
// offscreen picture written as PNG, and writes the border box of every element with an id as JSON.
// Exit status 1 with a message on bad arguments, a missing or unreadable file, or a page that is
// not text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "cairo_canvas.h"
#include "document_layout.h"
#include "dom_startup.h"
#include "layout_startup.h"
#include "native_container.h"
#include "page_boxes.h"

using namespace zendra;

namespace {

constexpr float kViewportHeight = 600;

struct TOptions {
    std::string Page, Png, Boxes;
    float Width = 800;
};

int Fail(const std::string &message) {
    std::fprintf(stderr, "html-render: %s\n", message.c_str());
    return 1;
}

bool ParseArguments(int argc, char **argv, TOptions &options, std::string &error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string &into) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string width;
        if (arg == "--width") {
            if (!value(width))
                return false;
            char *end = nullptr;
            const double w = std::strtod(width.c_str(), &end);
            if (width.empty() || *end || !(w >= 1 && w <= 16384)) {
                error = "--width wants a number of px from 1 to 16384, not \"" + width + "\"";
                return false;
            }
            options.Width = float(w);
        } else if (arg == "--png") {
            if (!value(options.Png))
                return false;
        } else if (arg == "--boxes") {
            if (!value(options.Boxes))
                return false;
        } else if (!arg.empty() && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else if (options.Page.empty()) {
            options.Page = arg;
        } else {
            error = "one page only: " + arg;
            return false;
        }
    }
    if (options.Page.empty()) {
        error = "usage: html-render PAGE.html [--width W] [--png OUT.png] [--boxes OUT.json]";
        return false;
    }
    return true;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

} // namespace

int main(int argc, char **argv) {
    TOptions options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error))
        return Fail(error);
    std::ifstream file(options.Page, std::ios::binary);
    if (!file)
        return Fail("cannot open " + options.Page + ": " + std::strerror(errno));
    std::string html((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return Fail("cannot read " + options.Page);
    if (html.find('\0') != std::string::npos)
        return Fail(options.Page + " is not text");

    ZendraDomStartup();
    ZendraLayoutStartup();
    TZendraCairoCanvas canvas;
    TZendraNativeContainer host(&canvas);
    host.BaseUrl = FolderOf(options.Page);
    host.ViewportWidth = options.Width;
    host.ViewportHeight = kViewportHeight;
    std::unique_ptr<TZendraDocument> document = TZendraDocument::CreateFromString(std::move(html), &host, {}, {});
    RenderDocument(*document, options.Width);

    if (!options.Png.empty()) {
        const int32_t width = int32_t(std::ceil(options.Width));
        const int32_t height = int32_t(std::ceil(std::max(kViewportHeight, document->ContentHeight)));
        canvas.BeginCapture(width, height, TZendraWebColor::Init(255, 255, 255, 255));
        TZendraPosition clip;
        clip.Init(0, 0, float(width), float(height));
        DrawDocument(*document, &canvas, 0, 0, clip);
        const bool saved = canvas.SaveAsPngFile(options.Png);
        canvas.EndCapture();
        if (!saved)
            return Fail("cannot write " + options.Png);
    }
    if (!options.Boxes.empty()) {
        std::ofstream out(options.Boxes, std::ios::binary);
        out << PageBoxesJson(*document);
        if (!out.flush())
            return Fail("cannot write " + options.Boxes);
    }
    return 0;
}
