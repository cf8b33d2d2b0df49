// html-render PAGE.html [--width W] [--height H] [--png OUT.png] [--boxes OUT.json]: loads the page
// with the view's host and the user-agent sheet, lays it out at width W (800 by default), paints it
// on an offscreen picture written as PNG (the whole page, or its first H px), and writes the border
// box of every element with an id as JSON.
// Exit status 1 with a message on bad arguments, a missing or unreadable file, or a page that is
// not text.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "page_boxes.h"
#include "page_render.h"

using namespace zendra;

namespace {

struct TOptions {
    std::string Page, Png, Boxes;
    float Width = 800;
    int32_t Height = 0; // 0: the whole page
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
        std::string width, height;
        if (arg == "--height") {
            if (!value(height))
                return false;
            char *end = nullptr;
            const long h = std::strtol(height.c_str(), &end, 10);
            if (height.empty() || *end || h < 1 || h > kLargestPageHeight) {
                error = "--height wants a number of px from 1 to " + std::to_string(kLargestPageHeight) + ", not \"" +
                        height + "\"";
                return false;
            }
            options.Height = int32_t(h);
        } else if (arg == "--width") {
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
        error = "usage: html-render PAGE.html [--width W] [--height H] [--png OUT.png] [--boxes OUT.json]";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    TOptions options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error))
        return Fail(error);
    // Left for the process's end to take back at once: freeing a large page object by object took
    // a fifth of the run. Held by a static, so it is still reachable, not leaked.
    static TZendraPageRender &page = *new TZendraPageRender;
    if (!page.Load(options.Page, options.Width, error))
        return Fail(error);
    if (!options.Png.empty() && !page.SavePng(options.Png, error, options.Height))
        return Fail(error);
    if (!options.Boxes.empty()) {
        std::ofstream out(options.Boxes, std::ios::binary);
        out << PageBoxesJson(page.Document());
        if (!out.flush())
            return Fail("cannot write " + options.Boxes);
    }
    return 0;
}
