// canvas: the canvas's text measuring and drawing costs against the libraries under it.
//
// Text: the distinct words of a real page (the largest page of the CMake manual in
// /usr/share/doc/cmake-doc), measured with TextWidth on a fresh font (every word a miss: one
// MeasureText) and again (every word a hit of the width cache). Baselines in the same run: one
// pango layout a word (what a miss costs at least) and shaping each word with HarfBuzz directly,
// summing the advances. Figures are nanoseconds a word; the miss should stay within 1.2 of the
// pango layout, a hit at 1/20 of a miss or less.
//
// Drawing: fills, paths and text drawn into a 512 x 512 capture through the canvas, against the same
// cairo calls on a surface of the same size. Figures are operations a second; the canvas should
// keep 0.9 of cairo's throughput.
//
// PNG export: a page's picture written as 16-bit PNG against libpng at its default settings.
#include "bench_report.h"
#include "best_seconds.h"
#include "cairo_canvas.h"
#include "doc_corpus.h"

#include <hb.h>
#include <pango/pangocairo.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zendra;

constexpr int kRounds = 9; // best of, on both sides: the machine may be busy
constexpr int kSide = 512;
constexpr size_t kMaxWords = 4000; // below the width cache's limit, so that the hits stay hits
const char *const kFamily = "DejaVu Sans";
constexpr float kSize = 16;

// The text of an HTML page without its tags, scripts and styles, split at white space.
std::vector<std::string> DistinctWords(const std::string &html) {
    std::string text;
    bool inTag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        char c = html[i];
        if (!inTag && c == '<') {
            for (const char *skip : {"<script", "<style"})
                if (html.compare(i, std::char_traits<char>::length(skip), skip) == 0) {
                    size_t end = html.find(skip[1] == 's' && skip[2] == 'c' ? "</script>" : "</style>", i);
                    i = end == std::string::npos ? html.size() : end;
                    break;
                }
            inTag = true;
            text += ' ';
        } else if (inTag && c == '>') {
            inTag = false;
        } else if (!inTag) {
            text += c;
        }
    }
    std::vector<std::string> words;
    std::set<std::string> seen;
    size_t start = std::string::npos;
    for (size_t i = 0; i <= text.size(); ++i) {
        bool blank = i == text.size() || static_cast<unsigned char>(text[i]) <= ' ';
        if (!blank && start == std::string::npos)
            start = i;
        if (blank && start != std::string::npos) {
            std::string word = text.substr(start, i - start);
            if (word.find('&') == std::string::npos && seen.insert(word).second && words.size() < kMaxWords)
                words.push_back(word);
            start = std::string::npos;
        }
    }
    return words;
}

std::vector<std::string> PageWords() {
    std::vector<TDocFile> files = ListHtmlFiles("/usr/share/doc/cmake-doc/html/manual");
    if (files.empty())
        return {};
    auto largest = std::max_element(files.begin(), files.end(),
                                    [](const TDocFile &a, const TDocFile &b) { return a.Size < b.Size; });
    std::printf("# canvas: words of %s\n", largest->Path.c_str());
    return DistinctWords(ReadWholeFile(largest->Path));
}

PangoFontDescription *BaselineFont() {
    PangoFontDescription *d = pango_font_description_new();
    pango_font_description_set_family(d, kFamily);
    pango_font_description_set_absolute_size(d, kSize * PANGO_SCALE);
    return d;
}

TZendraFontDescription CanvasFont() {
    TZendraFontDescription d;
    InitFontDescription(d);
    d.Family = kFamily;
    d.Size = kSize;
    return d;
}

double PerWord(double seconds, const std::vector<std::string> &words) {
    return seconds * 1e9 / double(words.size());
}

volatile double Sink = 0;

void BenchMeasuring(const std::vector<std::string> &words) {
    TZendraCairoCanvas canvas;
    TZendraFontDescription description = CanvasFont();
    double miss = BestSeconds(kRounds, [&] {
        TZendraFontMetrics metrics;
        TZendraFontHandle font = canvas.CreateFont(description, metrics); // a fresh, empty width cache
        double sum = 0;
        for (const std::string &w : words)
            sum += canvas.TextWidth(w, font);
        Sink = sum;
        canvas.ReleaseFont(font);
    });
    TZendraFontMetrics metrics;
    TZendraFontHandle font = canvas.CreateFont(description, metrics);
    for (const std::string &w : words)
        canvas.TextWidth(w, font);
    double hit = BestSeconds(kRounds, [&] {
        double sum = 0;
        for (const std::string &w : words)
            sum += canvas.TextWidth(w, font);
        Sink = sum;
    });
    canvas.ReleaseFont(font);

    PangoFontMap *map = pango_cairo_font_map_get_default();
    PangoContext *context = pango_font_map_create_context(map);
    PangoFontDescription *pangoFont = BaselineFont();
    double layouts = BestSeconds(kRounds, [&] {
        double sum = 0;
        for (const std::string &w : words) {
            PangoLayout *layout = pango_layout_new(context);
            pango_layout_set_font_description(layout, pangoFont);
            pango_layout_set_text(layout, w.data(), int(w.size()));
            PangoRectangle logical;
            pango_layout_get_extents(layout, nullptr, &logical);
            sum += logical.width;
            g_object_unref(layout);
        }
        Sink = sum;
    });
    PangoFont *loaded = pango_font_map_load_font(map, context, pangoFont);
    hb_font_t *hbFont = loaded ? pango_font_get_hb_font(loaded) : nullptr;
    hb_buffer_t *buffer = hb_buffer_create();
    double shaping = BestSeconds(kRounds, [&] {
        double sum = 0;
        for (const std::string &w : words) {
            hb_buffer_reset(buffer);
            hb_buffer_add_utf8(buffer, w.data(), int(w.size()), 0, int(w.size()));
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(hbFont, buffer, nullptr, 0);
            unsigned n = 0;
            hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, &n);
            for (unsigned i = 0; i < n; ++i)
                sum += pos[i].x_advance;
        }
        Sink = sum;
    });
    hb_buffer_destroy(buffer);
    if (loaded)
        g_object_unref(loaded);
    pango_font_description_free(pangoFont);
    g_object_unref(context);

    BenchReport("canvas-measure-miss-vs-pango-layout", PerWord(miss, words), "ns/word", PerWord(layouts, words),
                "pango-layout");
    BenchReport("canvas-measure-miss-vs-harfbuzz", PerWord(miss, words), "ns/word", PerWord(shaping, words),
                "harfbuzz");
    BenchReport("canvas-measure-hit-vs-miss", PerWord(hit, words), "ns/word", PerWord(miss, words), "width-cache-miss");
}

// The work each side draws in one round: rectangles, paths and words spread over the picture.
constexpr int kFills = 20000, kPaths = 4000;

struct TDrawCase {
    const char *Name;
    int Operations;
    std::function<void(TZendraCairoCanvas &, TZendraFontHandle)> Canvas;
    std::function<void(cairo_t *, PangoContext *, PangoFontDescription *)> Cairo;
};

float Spread(int i, int modulo) {
    return float((i * 37) % modulo);
}

void BenchDrawing(const std::vector<std::string> &words) {
    const int texts = int(std::min<size_t>(words.size(), 2000));
    std::vector<TDrawCase> cases = {
        {"fills", kFills,
         [](TZendraCairoCanvas &c, TZendraFontHandle) {
             for (int i = 0; i < kFills; ++i)
                 c.FillRect(Spread(i, 480), Spread(i * 3, 480), 24, 16,
                            TZendraWebColor::Init(uint8_t(i), uint8_t(i * 7), 200, 255));
         },
         [](cairo_t *cr, PangoContext *, PangoFontDescription *) {
             for (int i = 0; i < kFills; ++i) {
                 cairo_set_source_rgba(cr, uint8_t(i) / 255.0, uint8_t(i * 7) / 255.0, 200 / 255.0, 1);
                 cairo_rectangle(cr, Spread(i, 480), Spread(i * 3, 480), 24, 16);
                 cairo_fill(cr);
             }
         }},
        {"paths", kPaths,
         [](TZendraCairoCanvas &c, TZendraFontHandle) {
             for (int i = 0; i < kPaths; ++i) {
                 float x = Spread(i, 450), y = Spread(i * 5, 450);
                 c.BeginPath();
                 c.MoveTo(x, y);
                 c.LineTo(x + 40, y + 5);
                 c.CubicTo(x + 60, y + 20, x + 30, y + 50, x + 10, y + 40);
                 c.ClosePath();
                 c.FillPath(TZendraWebColor::Init(20, uint8_t(i), 90, 255), false);
             }
         },
         [](cairo_t *cr, PangoContext *, PangoFontDescription *) {
             for (int i = 0; i < kPaths; ++i) {
                 float x = Spread(i, 450), y = Spread(i * 5, 450);
                 cairo_new_path(cr);
                 cairo_move_to(cr, x, y);
                 cairo_line_to(cr, x + 40, y + 5);
                 cairo_curve_to(cr, x + 60, y + 20, x + 30, y + 50, x + 10, y + 40);
                 cairo_close_path(cr);
                 cairo_set_source_rgba(cr, 20 / 255.0, uint8_t(i) / 255.0, 90 / 255.0, 1);
                 cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
                 cairo_fill(cr);
             }
         }},
        {"text", texts,
         [&words, texts](TZendraCairoCanvas &c, TZendraFontHandle font) {
             for (int i = 0; i < texts; ++i)
                 c.DrawTextAt(words[size_t(i)], font, TZendraWebColor::Init(0, 0, 0, 255), Spread(i, 400),
                              Spread(i * 3, 490), false);
         },
         [&words, texts](cairo_t *cr, PangoContext *context, PangoFontDescription *font) {
             for (int i = 0; i < texts; ++i) {
                 const std::string &w = words[size_t(i)];
                 PangoLayout *layout = pango_layout_new(context);
                 pango_layout_set_font_description(layout, font);
                 pango_layout_set_text(layout, w.data(), int(w.size()));
                 cairo_set_source_rgba(cr, 0, 0, 0, 1);
                 cairo_move_to(cr, Spread(i, 400), Spread(i * 3, 490));
                 pango_cairo_show_layout(cr, layout);
                 cairo_new_path(cr);
                 g_object_unref(layout);
             }
         }},
    };
    TZendraCairoCanvas canvas;
    TZendraFontMetrics metrics;
    TZendraFontHandle font = canvas.GetSharedFont(CanvasFont(), metrics);
    PangoFontDescription *pangoFont = BaselineFont();
    const TZendraWebColor white = TZendraWebColor::Init(255, 255, 255, 255);
    for (const TDrawCase &c : cases) {
        double ours = BestSeconds(kRounds, [&] {
            canvas.BeginCapture(kSide, kSide, white);
            c.Canvas(canvas, font);
            canvas.EndCapture();
        });
        // Like the capture, the baseline makes a picture a round, and like the canvas one pango
        // layout a word on one context.
        double theirs = BestSeconds(kRounds, [&] {
            cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
            cairo_t *cr = cairo_create(surface);
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_paint(cr);
            PangoContext *context = pango_cairo_create_context(cr);
            c.Cairo(cr, context, pangoFont);
            g_object_unref(context);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            cairo_surface_destroy(surface);
        });
        BenchReport(std::string("canvas-draw-") + c.Name + "-vs-cairo", c.Operations / ours, "ops/s",
                    c.Operations / theirs, "cairo");
    }
    pango_font_description_free(pangoFont);
}

void AppendPngBytes(png_structp png, png_bytep data, size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void FlushNothing(png_structp) {}

// The same opaque picture as 16-bit RGB through libpng at its defaults (adaptive filters, zlib
// level 6), rows converted as the canvas converts them; the file's size.
size_t LibpngExport(const uint8_t *bits, int32_t width, int32_t height, int32_t stride) {
    std::vector<uint8_t> out, row(size_t(width) * 6);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, AppendPngBytes, FlushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *px = bits + size_t(y) * size_t(stride);
        for (int32_t x = 0; x < width; ++x, px += 4)
            for (int k = 0; k < 3; ++k)
                row[size_t(x) * 6 + size_t(k) * 2] = row[size_t(x) * 6 + size_t(k) * 2 + 1] = px[2 - k];
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// A page's picture (800 x 4096: text in lines, coloured boxes) exported as 16-bit PNG, against
// libpng writing the same samples at its default settings. Figures are milliseconds a picture.
void BenchPngExport(const std::vector<std::string> &words) {
    constexpr int32_t kWidth = 800, kHeight = 4096;
    TZendraCairoCanvas canvas;
    TZendraFontMetrics metrics;
    TZendraFontHandle font = canvas.GetSharedFont(CanvasFont(), metrics);
    canvas.BeginCapture(kWidth, kHeight, TZendraWebColor::Init(255, 255, 255, 255));
    for (int32_t line = 0, w = 0; line * 20 < kHeight; ++line) {
        if (line % 25 == 0)
            canvas.FillRect(40, float(line * 20), 700, 60, TZendraWebColor::Init(230, 238, 248, 255));
        for (float x = 20; x < 760; ++w) {
            const std::string &word = words[size_t(w) % words.size()];
            canvas.DrawTextAt(word, font, TZendraWebColor::Init(0, 0, 0, 255), x, float(line * 20), false);
            x += canvas.MeasureText(word + " ", font);
        }
    }
    uint8_t *bits = nullptr;
    int32_t width = 0, height = 0, stride = 0;
    if (!canvas.ReadPixels(bits, width, height, stride))
        return;
    size_t ourBytes = 0, theirBytes = 0;
    const double ours = BestSeconds(3, [&] {
        TMemoryStream png;
        canvas.SaveAsPng(png);
        ourBytes = png.Size();
    });
    const double theirs = BestSeconds(3, [&] { theirBytes = LibpngExport(bits, width, height, stride); });
    canvas.FreePixels(bits);
    canvas.EndCapture();
    BenchReport("canvas-png-export-800x4096-vs-libpng", ours * 1000, "ms", theirs * 1000, "libpng");
    BenchReport("canvas-png-export-800x4096-bytes-vs-libpng", double(ourBytes), "B", double(theirBytes), "libpng");
}

} // namespace

int main() {
    std::vector<std::string> words = PageWords();
    if (words.empty()) {
        std::fprintf(stderr, "canvas: no words: is cmake-doc installed (/usr/share/doc/cmake-doc/html/manual)?\n");
        return 1;
    }
    std::printf("# canvas: %zu distinct words\n", words.size());
    BenchMeasuring(words);
    BenchDrawing(words);
    BenchPngExport(words);
    return 0;
}
