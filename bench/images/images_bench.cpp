// images: MB/s of composed B, G, R, A pixels from the engine's PNG and GIF decoders over a corpus
// of photos and screenshots made with ImageMagick, against libpng and giflib producing the same
// straight B, G, R, A pixels from the same files in the same run. The PNG stills are given an
// animation control chunk for the engine's decoder (their image data is untouched).
#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_report.h"
#include "best_seconds.h"
#include "image_fixtures.h"
#include "webp_bench.h"

using namespace zendra;
using namespace zendra::test;

namespace {

// Each input is held in memory as a TFile, and the timed work decodes every file of a list and
// adds up the bytes of pixels produced. Measure runs the engine's decoder and then the library's
// over the same list, so the two byte totals should agree and the rates can be compared. The
// program makes its corpus in a scratch folder first, measures the PNG and GIF lists, and then
// passes that folder on to the WebP measurements.
constexpr int kRounds = 5;

// Photos (smooth and noisy colour, with and without alpha) and screenshots (flat colours, lines).
const char *kCorpusCommand =
    "convert -seed 3 -size 1280x800 plasma:steelblue-wheat -blur 0x2 +noise Gaussian -attenuate 0.4 photo.png && "
    "convert photo.png -alpha set -channel A -fx '0.5+0.5*sin(i/40)' +channel PNG32:photo-alpha.png && "
    "convert -size 1280x800 xc:'#f4f4f4' -fill '#2d5fa8' -draw 'rectangle 0,0 1280,48' -fill white "
    "-draw 'rectangle 40,80 900,760' -stroke '#c0c0c0' -draw 'line 40,120 900,120' -draw 'line 40,160 900,160' "
    "-draw 'line 40,200 900,200' -fill '#e8eef8' -stroke none -draw 'rectangle 940,80 1240,760' screen.png && "
    "convert screen.png -depth 8 PNG24:screen-rgb.png && "
    "convert photo.png -colors 256 photo.gif && convert screen.png -colors 64 screen.gif && "
    "for i in 0 1 2 3 4 5 6 7; do convert photo.png -crop 480x360+$((i*40))+$((i*30)) +repage f$i.gif; done && "
    "gifsicle -O2 --colors 256 f?.gif > anim.gif";

// Bytes goes to libpng or giflib and Ours to the engine; the two differ only for PNG files.
struct TFile {
    std::string Name;
    std::vector<uint8_t> Bytes, Ours; // Ours: the bytes given to the engine's decoder
};

// Counts the bytes of every frame, so an animation weighs as many canvases as it has frames. A
// file that fails is named on stderr and the loop goes on; the lower total then shows in Measure's
// comparison.
size_t DecodeOurs(const std::vector<TFile> &files) {
    size_t bytes = 0;
    for (const TFile &f : files) {
        TZendraRawAnimation raw;
        if (!DecodeBytes(f.Ours, raw))
            std::fprintf(stderr, "images: %s did not decode\n", f.Name.c_str());
        for (const TZendraRawAnimFrame &frame : raw.Frames)
            bytes += frame.Pixels.size();
    }
    return bytes;
}

struct TPngSource {
    const std::vector<uint8_t> *Bytes;
    size_t At;
};

// Returns the pixel bytes written, or 0 when libpng raises an error.
size_t DecodeLibpng(const std::vector<uint8_t> &file, std::vector<uint8_t> &pixels) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    TPngSource source{&file, 0};
    // libpng reports errors by a long jump to this point, where setjmp then returns nonzero. It
    // has to be set before the reading calls below, any of which can raise one.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return 0;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
        auto *s = static_cast<TPngSource *>(png_get_io_ptr(p));
        // png_error does not return, so a truncated file never reaches the copy.
        if (s->At + n > s->Bytes->size())
            png_error(p, "short");
        std::memcpy(out, s->Bytes->data() + s->At, n);
        s->At += n;
    });
    png_read_info(png, info);
    // These requests must come before png_read_update_info, which fixes the row layout. Palette
    // and low-depth grey become 8-bit channels, a transparency chunk becomes alpha, 16-bit samples
    // drop to 8 and grey becomes three channels. The 0xFF alpha is added only where the image has
    // none, so every row ends up with 4 bytes a pixel.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    pixels.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        png_read_row(png, pixels.data() + size_t(y) * w * 4, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels.size();
}

struct TGifSource {
    const std::vector<uint8_t> *Bytes;
    size_t At;
};

// DGifSlurp, then every image drawn onto a B, G, R, A canvas and the canvas copied out as a frame.
size_t DecodeGiflib(const std::vector<uint8_t> &file, std::vector<std::vector<uint8_t>> &frames) {
    TGifSource source{&file, 0};
    int error = 0;
    GifFileType *gif = DGifOpen(
        &source,
        [](GifFileType *g, GifByteType *out, int n) {
            auto *s = static_cast<TGifSource *>(g->UserData);
            // At never passes the size, so the subtraction cannot wrap; at the end of the data the
            // count returned is short or 0.
            size_t take = std::min(size_t(n), s->Bytes->size() - s->At);
            std::memcpy(out, s->Bytes->data() + s->At, take);
            s->At += take;
            return int(take);
        },
        &error);
    if (!gif || DGifSlurp(gif) != GIF_OK)
        return 0;
    size_t w = size_t(gif->SWidth), h = size_t(gif->SHeight), bytes = 0;
    // The canvas starts transparent and is kept from image to image, so a pixel skipped below
    // shows what earlier images left there.
    std::vector<uint8_t> canvas(w * h * 4, 0);
    frames.clear();
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage &image = gif->SavedImages[i];
        // An image without a graphics control extension keeps these defaults, and
        // NO_TRANSPARENT_COLOR is -1, which no colour index equals.
        GraphicsControlBlock gcb{0, false, 0, NO_TRANSPARENT_COLOR};
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const GifImageDesc &d = image.ImageDesc;
        const ColorMapObject *map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        for (int y = 0; y < d.Height && size_t(d.Top + y) < h; ++y) {
            const GifByteType *index = image.RasterBits + size_t(y) * d.Width;
            // With a canvas 480 wide, an image at Left 10 and Top 2 starts at byte (2 * 480 + 10)
            // * 4 = 3880.
            uint8_t *px = canvas.data() + (size_t(d.Top + y) * w + d.Left) * 4;
            for (int x = 0; x < d.Width && size_t(d.Left + x) < w; ++x, px += 4) {
                if (index[x] == gcb.TransparentColor)
                    continue;
                const GifColorType &c = map->Colors[index[x]];
                px[0] = c.Blue, px[1] = c.Green, px[2] = c.Red, px[3] = 255;
            }
        }
        // The whole canvas is copied even when the image covered a small part, as composed frames
        // are full size.
        frames.push_back(canvas);
        bytes += canvas.size();
    }
    DGifCloseFile(gif, &error);
    return bytes;
}

void Measure(const char *name, const std::vector<TFile> &files, bool png) {
    size_t ours = 0, theirs = 0;
    double oursSeconds = BestSeconds(kRounds, [&] { ours = DecodeOurs(files); });
    // Each decode makes new pixels, as ours does: a decoder hands back an image it allocated.
    double theirSeconds = BestSeconds(kRounds, [&] {
        // The total restarts with each run; otherwise it would add up over the rounds while the
        // time stays that of one.
        theirs = 0;
        for (const TFile &f : files) {
            std::vector<uint8_t> pixels;
            std::vector<std::vector<uint8_t>> frames;
            theirs += png ? DecodeLibpng(f.Bytes, pixels) : DecodeGiflib(f.Bytes, frames);
        }
    });
    if (ours != theirs)
        std::fprintf(stderr, "images: %s: %zu pixel bytes against %zu\n", name, ours, theirs);
    BenchReport(name, double(ours) / oursSeconds / 1e6, "MB/s", double(theirs) / theirSeconds / 1e6,
                png ? "libpng" : "giflib");
}

} // namespace

int main() {
    TScratchFolder dir;
    if (RunIn(dir, kCorpusCommand) != 0) {
        std::fprintf(stderr, "images: making the corpus with ImageMagick and gifsicle failed\n");
        return 1;
    }
    std::vector<TFile> pngs, gifs;
    size_t corpus = 0;
    for (const char *name : {"photo.png", "photo-alpha.png", "screen.png", "screen-rgb.png"}) {
        std::vector<uint8_t> bytes = ReadFileBytes(dir / name);
        // The engine gets the converted copy and libpng the original.
        pngs.push_back({name, bytes, StillToApng(bytes)});
        corpus += bytes.size();
    }
    for (const char *name : {"photo.gif", "screen.gif", "anim.gif"}) {
        std::vector<uint8_t> bytes = ReadFileBytes(dir / name);
        gifs.push_back({name, bytes, bytes});
        corpus += bytes.size();
    }
    std::printf("# corpus: %zu files, %.1f MB\n", pngs.size() + gifs.size(), double(corpus) / 1e6);
    Measure("images-png", pngs, true);
    Measure("images-gif", gifs, false);
    // Needs the folder still holding photo.png, photo-alpha.png and screen.png, which its own
    // commands read.
    MeasureWebP(dir);
    return 0;
}
